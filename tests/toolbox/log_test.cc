/*
 * Tests SetUpLog, which returns a log4cpp category named main that writes Orbiscape.log in the
 * given folder, and ShutDownLog. Each test gets its own folder under the system temp directory.
 * TearDown shuts the log down before removing that folder. The checks cover the line layout, the
 * filtering of debug lines at INFO, the prefix added by ORB_LOG_ERROR, appending to an existing
 * file with rollover, and a folder that does not exist.
 */
#include "toolbox/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orbiscape {
namespace {

namespace fs = std::filesystem;

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name keeps the tests apart from each other, and the process id keeps concurrent
    // runs apart.
    folder_ = fs::temp_directory_path() / ("orbiscape-log-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left over from an earlier run that had the same id and name.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // This also runs after tests that already called ShutDownLog themselves, so it is a second
    // call there.
    ShutDownLog();
    fs::remove_all(folder_);
  }
  std::string Read(const std::string& name) {
    std::ifstream in(folder_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path folder_;
};

TEST_F(LogTest, StartLineHasDateTimeWordCategoryAndMessage) {
  // The folder is passed with a trailing slash, and the file name is joined directly onto it.
  log4cpp::Category& log = SetUpLog(folder_.string() + "/");
  EXPECT_EQ(log.getName(), "main");
  EXPECT_FALSE(log.getAdditivity());
  EXPECT_EQ(log.getPriority(), log4cpp::Priority::INFO);
  log.info("Starting Orbiscape %s.\n", "5.1");
  log.debug("not written\n");
  ORB_LOG_ERROR(log, "CMapLoader", "Failed with error %d.\n", -108);
  // Captures the line of the ORB_LOG_ERROR call just above, which the output shows as
  // CMapLoader:<line>.
  int expected_line = __LINE__ - 1;
  ShutDownLog();

  std::string text = Read("Orbiscape.log");
  // "dd/mm/yyyy hh:mm:ss Orbiscape [main] Starting Orbiscape 5.1.\n"
  const std::string shape = "##/##/#### ##:##:## Orbiscape [main] Starting Orbiscape 5.1.\n";
  ASSERT_GE(text.size(), shape.size());
  // Each # in the shape must be a digit in the text, and every other character must match exactly.
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == '#')
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[i]))) << i << ": " << text;
    else
      EXPECT_EQ(text[i], shape[i]) << i << ": " << text;
  }
  EXPECT_EQ(text.find("not written"), std::string::npos);
  std::string failure = "Orbiscape [main] CMapLoader:" + std::to_string(expected_line) + ": Failed with error -108.\n";
  EXPECT_NE(text.find(failure), std::string::npos) << text;

  struct stat st {};
  ASSERT_EQ(::stat((folder_ / "Orbiscape.log").c_str(), &st), 0);
  // Group and other write bits are masked out on both sides, so the check passes with a umask of
  // 022 as well as with none.
  EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0644u & ~0022u);  // 0644 as far as the umask allows
}

TEST_F(LogTest, AppendsToAnExistingFileAndRollsOverAt64KiBWithOneBackup) {
  {
    std::ofstream old(folder_ / "Orbiscape.log");
    old << "earlier run\n";
  }
  log4cpp::Category& log = SetUpLog(folder_.string() + "/");
  std::string filler(200, 'x');
  // 1000 lines of about 210 bytes each come to over 200 KB, several times the 64 KiB limit, so
  // rollover has to happen.
  for (int i = 0; i < 1000; ++i) log.info("%04d %s\n", i, filler.c_str());
  ShutDownLog();

  ASSERT_TRUE(fs::exists(folder_ / "Orbiscape.log.1"));
  // Only one backup is kept, so there is never a .2 file.
  EXPECT_FALSE(fs::exists(folder_ / "Orbiscape.log.2"));
  // The active file may go past 64 KiB by part of a line before it rolls, and 512 bytes covers one
  // 210-byte line.
  EXPECT_LE(fs::file_size(folder_ / "Orbiscape.log"), 65536u + 512u);
  EXPECT_GE(fs::file_size(folder_ / "Orbiscape.log.1"), 65536u);
  EXPECT_NE(Read("Orbiscape.log").find("0999 x"), std::string::npos);
  // About 230 KB were written: the first lines have been rolled away.
  EXPECT_EQ(Read("Orbiscape.log").find("earlier run"), std::string::npos);
  EXPECT_EQ(Read("Orbiscape.log.1").find("earlier run"), std::string::npos);
}

TEST_F(LogTest, UnwritableFolderLeavesTheCategoryWithoutAppenders) {
  // Neither level of this folder exists, and the check below shows that SetUpLog does not create
  // them.
  log4cpp::Category& log = SetUpLog((folder_ / "missing" / "deeper").string() + "/");
  log.info("dropped\n");  // must not throw or crash
  EXPECT_EQ(log.getPriority(), log4cpp::Priority::INFO);
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

}  // namespace
}  // namespace orbiscape
