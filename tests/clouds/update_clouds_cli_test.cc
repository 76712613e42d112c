// orbiscape-render --update-clouds against the loopback test server.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "clouds/cloud_manager.h"
#include "local_servers.h"
#include "test_images.h"

namespace orbiscape {
namespace {

using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// Runs the tool with the data folder `data`; the exit status, stdout and stderr.
struct ToolRun {
  int status;
  std::string out, err;
};
ToolRun UpdateClouds(const std::string& data, const std::string& extra) {
  const std::string out = data + "out.txt", err = data + "err.txt";
  const std::string command = "ORBISCAPEDATA='" + data + "' XDG_CONFIG_HOME='" + data + "config' '" +
                              ORB_RENDER_TOOL + "' --update-clouds " + extra + " >'" + out + "' 2>'" + err + "'";
  const int raw = std::system(command.c_str());
  ToolRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ReadFile(err)};
  std::remove(out.c_str());
  std::remove(err.c_str());
  return run;
}

TEST(UpdateCloudsCommandTest, OneAttemptAndItsExitStatus) {
  TempFolder served, data;
  const std::string jpeg = testing::MakeCloudJpeg(2048, 1024);
  WriteFile(served.path() + "clouds.jpg", jpeg);
  testing::LocalHttpServer server;
  ASSERT_TRUE(server.Start(served.path()));
  auto document = [&](const std::string& path) {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CloudServers</key><array><dict>"
           "<key>csURL</key><string>" + server.Url(path) + "</string></dict></array></dict></plist>";
  };
  WriteFile(served.path() + "good.xml", document("/files/clouds.jpg"));
  WriteFile(served.path() + "bad.xml", document("/files/missing.jpg"));
  const std::string image = data.path() + kCloudImageFileName;

  ToolRun good = UpdateClouds(data.path(), "--mirrors '" + served.path() + "good.xml'");
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.out, image + "\n");
  EXPECT_EQ(ReadFile(image), jpeg);

  ToolRun bad = UpdateClouds(data.path(), "--mirrors '" + served.path() + "bad.xml'");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("0xC3550058"), std::string::npos) << bad.err;
  EXPECT_EQ(ReadFile(image), jpeg);  // the good image stays

  ToolRun usage = UpdateClouds(data.path(), "--mirrors '" + served.path() + "none.xml'");
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("--mirrors"), std::string::npos);
}

}  // namespace
}  // namespace orbiscape
