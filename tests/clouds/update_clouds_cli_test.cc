// orbiscape-render --update-clouds against the loopback test server.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "clouds/cloud_manager.h"
#include "clouds/xml_preferences.h"
#include "immutable_folder.h"
#include "local_servers.h"
#include "test_images.h"

namespace orbiscape {
namespace {

using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// Runs the tool with the data folder `data`; the exit status, stdout and stderr. A run that
// does not end within a minute is killed (status 124).
struct ToolRun {
  // The exit status from the shell, or -1 when the command did not exit normally.
  int status;
  std::string out, err;
};
// ORBISCAPEDATA and XDG_CONFIG_HOME both point into `data`, so the tool's data and preferences
// stay inside the test folder; stdout and stderr go to files in a temporary folder, are read back,
// and the files are removed.
ToolRun UpdateClouds(const std::string& data, const std::string& extra) {
  TempFolder outputs;
  const std::string out = outputs.path() + "out.txt", err = outputs.path() + "err.txt";
  const std::string command = "ORBISCAPEDATA='" + data + "' XDG_CONFIG_HOME='" + data + "config' timeout 60 '" +
                              ORB_RENDER_TOOL + "' --update-clouds " + extra + " >'" + out + "' 2>'" + err + "'";
  const int raw = std::system(command.c_str());
  ToolRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ReadFile(err)};
  std::remove(out.c_str());
  std::remove(err.c_str());
  return run;
}

class UpdateCloudsCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(served_.path() + "clouds.jpg", jpeg_);
    ASSERT_TRUE(server_.Start(served_.path()));
    WriteFile(served_.path() + "good.xml", Document("/files/clouds.jpg"));
    WriteFile(served_.path() + "bad.xml", Document("/files/missing.jpg"));
  }
  std::string Document(const std::string& path) {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CloudServers</key><array><dict>"
           "<key>csURL</key><string>" + server_.Url(path) + "</string></dict></array></dict></plist>";
  }

  TempFolder served_, data_;
  const std::string jpeg_ = testing::MakeCloudJpeg(2048, 1024);
  testing::LocalHttpServer server_;
  // Declared after data_, so data_ is already constructed when this path is formed from it.
  const std::string image_ = data_.path() + kCloudImageFileName;
};

// Exit status 0 means the image was saved and its path printed, 1 means a failed download with the
// error code on stderr, and 2 means a --mirrors argument naming a missing file or a file that is
// not a mirror document.
TEST_F(UpdateCloudsCommandTest, OneAttemptAndItsExitStatus) {
  ToolRun good = UpdateClouds(data_.path(), "--mirrors '" + served_.path() + "good.xml'");
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.out, image_ + "\n");
  EXPECT_EQ(ReadFile(image_), jpeg_);

  ToolRun bad = UpdateClouds(data_.path(), "--mirrors '" + served_.path() + "bad.xml'");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("0xC3550058"), std::string::npos) << bad.err;
  EXPECT_EQ(ReadFile(image_), jpeg_);  // the good image stays

  ToolRun usage = UpdateClouds(data_.path(), "--mirrors '" + served_.path() + "none.xml'");
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("--mirrors"), std::string::npos);

  WriteFile(served_.path() + "page.html", "<html>not a mirror document</html>");
  ToolRun unusable = UpdateClouds(data_.path(), "--mirrors '" + served_.path() + "page.html'");
  EXPECT_EQ(unusable.status, 2);
  EXPECT_EQ(unusable.err, "orbiscape-render: --mirrors: not a mirror document: " + served_.path() + "page.html\n");
}

TEST_F(UpdateCloudsCommandTest, AGivenMirrorDocumentWinsOverTheDataFolders) {
  // The data folder's own copy names a missing image ...
  WriteFile(data_.path() + kMirrorDocumentFileName, Document("/files/missing.jpg"));
  // Without --mirrors the tool reads the data folder's own copy, which names the missing image.
  ToolRun own = UpdateClouds(data_.path(), "");
  EXPECT_EQ(own.status, 1);
  EXPECT_NE(own.err.find("0xC3550058"), std::string::npos) << own.err;
  // ... and the document named on the command line is the one used.
  ToolRun given = UpdateClouds(data_.path(), "--mirrors '" + served_.path() + "good.xml'");
  EXPECT_EQ(given.status, 0) << given.err;
  EXPECT_TRUE(ReadFile(image_) == jpeg_);
}

TEST_F(UpdateCloudsCommandTest, ASaveThatFailsEndsTheRunWithOneLine) {
  const std::string mirrors = "--mirrors '" + served_.path() + "good.xml'";
  ASSERT_EQ(UpdateClouds(data_.path(), mirrors).status, 0);  // the log and an image are there
  // From here every new entry in the data folder fails with EPERM, so saving the fresh image
  // cannot complete.
  testing::ImmutableFolder immutable(data_.path());
  if (!immutable.ok()) GTEST_SKIP() << "no immutable folders here (file system or privileges)";
  ToolRun refused = UpdateClouds(data_.path(), mirrors);
  // Lifted as soon as the run ends, before the checks; the guard's destructor would also lift it.
  immutable.Lift();
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  // Error 1 is EPERM; the single line gives its text and points at the log in the data folder, and
  // stdout stays empty.
  EXPECT_EQ(refused.err, "orbiscape-render: the cloud download failed with error 1 (Operation not permitted); see " +
                             data_.path() + "Orbiscape.log\n");
  EXPECT_TRUE(ReadFile(image_) == jpeg_);
}

}  // namespace
}  // namespace orbiscape
