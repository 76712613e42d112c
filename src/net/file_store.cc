/*
 * Replaces a file's contents by writing the bytes to a temporary file in the same folder, flushing
 * it, renaming it over the target and flushing the folder. Returns 0, -50 for a bad argument, or
 * an errno value.
 */
#include "net/file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace orbiscape {

int ReplaceFileContents(const std::string& path, const std::uint8_t* bytes, std::size_t length) {
  if (path.empty() || (bytes == nullptr && length != 0)) return -50;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return EISDIR;
  const std::size_t slash = path.rfind('/');
  // "/a/b/f.xml" gives folder "/a/b/" and pattern "/a/b/TMPXXXXXX"; a bare "f.xml" gives "." and
  // "TMPXXXXXX" in the working directory.
  const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  std::string pattern = (slash == std::string::npos ? std::string() : folder) + "TMPXXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  fchmod(fd, 0644);
  // A partial write continues from `done`; EINTR retries the same write.
  for (std::size_t done = 0; done < length && error == 0;) {
    ssize_t n = write(fd, bytes + done, length - done);
    if (n < 0) {
      if (errno != EINTR) error = errno;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(name.data(), path.c_str()) != 0) error = errno;
  // On any failure the temporary file is removed and the target is left as it was.
  if (error != 0) {
    unlink(name.data());
    return error;
  }
  // Make the rename itself durable.
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return 0;
}

}  // namespace orbiscape
