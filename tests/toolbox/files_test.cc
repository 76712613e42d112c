/*
 * Tests the file helpers ReplaceFile, ReadFile, ReadFileTail, IsFile and IsFolder, each test
 * against a fresh temporary directory. The FilesTest fixture makes that directory with mkdtemp in
 * SetUp and removes it in TearDown. Its Names helper lists the entries so a test can check that a
 * replace leaves no extra file behind. Failures are compared with SystemError of an errno value or
 * with kErrParam.
 */
#include "toolbox/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orbiscape {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the six X characters in place, so the pattern must be a writable array
    // rather than a string literal.
    char pattern[] = "/tmp/orb-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Removes the whole tree, including any files a failing test left behind.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Skips every entry starting with a dot. This drops . and .., but it also means a file whose
  // name starts with a dot would not be listed.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir_.c_str());
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
  }

  // Views the string's bytes without copying, so the span is valid only while s lives. In the
  // calls below the temporary string lasts to the end of the full expression, which covers the
  // ReplaceFile call.
  static std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }

  std::string dir_;
};

TEST_F(FilesTest, ReplaceWritesTheWholeFileAndLeavesNoTemporary) {
  const std::string path = dir_ + "/a.jpg";
  ASSERT_EQ(ReplaceFile(path, Bytes("first")), S_OK);
  // The second write is longer than the first and asks for mode 0600 and a temporary suffix.
  // Afterwards only a.jpg is listed and it holds the full new text.
  ASSERT_EQ(ReplaceFile(path, Bytes("second, longer"), {.mode = 0600, .temp_suffix = ".jpg"}), S_OK);
  std::vector<std::uint8_t> read;
  ASSERT_EQ(ReadFile(path, 100, &read), S_OK);
  EXPECT_EQ(std::string(read.begin(), read.end()), "second, longer");
  EXPECT_EQ(Names(), std::vector<std::string>{"a.jpg"});
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FilesTest, FailedReplaceKeepsTheOldFile) {
  const std::string path = dir_ + "/keep";
  ASSERT_EQ(ReplaceFile(path, Bytes("old")), S_OK);
  // A path that is a directory gives EISDIR, and a path whose parent is missing gives ENOENT.
  EXPECT_EQ(ReplaceFile(dir_, Bytes("x")), SystemError(EISDIR));
  EXPECT_EQ(ReplaceFile(dir_ + "/missing/file", Bytes("x")), SystemError(ENOENT));
  // An empty path is refused with kErrParam.
  EXPECT_EQ(ReplaceFile("", Bytes("x")), kErrParam);
  if (::geteuid() != 0) {  // root writes through the permissions
    ::chmod(dir_.c_str(), 0500);
    // With the directory at 0500, no new entry can be made in it, so the replace fails with
    // EACCES. The read below shows the old content survived.
    EXPECT_EQ(ReplaceFile(path, Bytes("new")), SystemError(EACCES));
    ::chmod(dir_.c_str(), 0700);
  }
  std::vector<std::uint8_t> read;
  ASSERT_EQ(ReadFile(path, 100, &read), S_OK);
  EXPECT_EQ(std::string(read.begin(), read.end()), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"keep"});
}

TEST_F(FilesTest, ReadRefusesLargeFilesAndNonFilesBeforeReading) {
  const std::string sparse = dir_ + "/sparse";
  {
    std::FILE* f = std::fopen(sparse.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Extending the new empty file to 2^40 bytes makes its size huge while its content reads back
    // as zeros.
    ASSERT_EQ(::ftruncate(::fileno(f), 1LL << 40), 0);  // a terabyte, none of it on disk
    std::fclose(f);
  }
  std::vector<std::uint8_t> read{1, 2, 3};
  // The limit here is 1 MiB (1 << 20). The size check fails with EFBIG, and the vector keeps its
  // previous three bytes.
  EXPECT_EQ(ReadFile(sparse, 1 << 20, &read), SystemError(EFBIG));
  EXPECT_EQ(read.size(), 3u);  // untouched on failure
  EXPECT_EQ(ReadFile(dir_, 1 << 20, &read), SystemError(EISDIR));
  EXPECT_EQ(ReadFile(dir_ + "/none", 1 << 20, &read), SystemError(ENOENT));
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO is neither a regular file nor a directory, and it is reported as EINVAL.
  EXPECT_EQ(ReadFile(fifo, 1 << 20, &read), SystemError(EINVAL));  // and does not block

  std::uint64_t size = 0;
  // The full size, 2^40, is reported, but only the last two bytes are returned, and both are zero.
  ASSERT_EQ(ReadFileTail(sparse, 2, &read, &size), S_OK);
  EXPECT_EQ(size, 1ULL << 40);
  EXPECT_EQ(read, (std::vector<std::uint8_t>{0, 0}));
}

TEST_F(FilesTest, TailOfShortFilesAndTypeTests) {
  const std::string path = dir_ + "/short";
  ASSERT_EQ(ReplaceFile(path, Bytes("ab")), S_OK);
  std::vector<std::uint8_t> read;
  std::uint64_t size = 0;
  // Asking for 5 bytes of a 2-byte file gives the whole file. Asking for 1 byte below gives just
  // the last one, "b".
  ASSERT_EQ(ReadFileTail(path, 5, &read, &size), S_OK);
  EXPECT_EQ(std::string(read.begin(), read.end()), "ab");
  EXPECT_EQ(size, 2u);
  ASSERT_EQ(ReadFileTail(path, 1, &read, &size), S_OK);
  EXPECT_EQ(std::string(read.begin(), read.end()), "b");
  EXPECT_TRUE(IsFile(path));
  EXPECT_FALSE(IsFolder(path));
  EXPECT_TRUE(IsFolder(dir_));
  EXPECT_FALSE(IsFile(dir_));
  // A missing path is neither a file nor a folder, and an empty path is not a folder.
  EXPECT_FALSE(IsFile(dir_ + "/none"));
  EXPECT_FALSE(IsFolder(""));
}

}  // namespace
}  // namespace orbiscape
