/*
 * Implements the file helpers on POSIX calls, with a Descriptor that closes its file on every
 * return path. Reads go through OpenRegular, which opens and then checks the type of what it
 * opened, and ReadAt, which loops pread until the range is read or the file ends. ReplaceFile
 * writes a temporary file beside the target and renames it over the target.
 */
#include "toolbox/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <new>

namespace orbiscape {
namespace {

HRESULT LastError() { return SystemError(errno); }

// Owns one descriptor and closes it when leaving scope unless Close already did; copying is
// deleted so it is closed once.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and answers the close's own failure (a deferred write error shows here).
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    // fd_ is cleared before closing, so the destructor never closes the number a second time, even
    // when close fails.
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Opens `path` for reading as a regular file; answers the descriptor's stat in `st`.
HRESULT OpenRegular(const std::string& path, int* fd_out, struct stat* st) {
  if (path.empty()) return kErrParam;
  // O_NONBLOCK so that opening a FIFO does not wait for a writer; reads of a regular file
  // ignore it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return LastError();
  // The type is checked with fstat on the opened descriptor, so the check and the later reads
  // concern the same file even if the path changes meanwhile.
  if (::fstat(fd, st) != 0) {
    const HRESULT hr = LastError();
    ::close(fd);
    return hr;
  }
  if (!S_ISREG(st->st_mode)) {
    ::close(fd);
    // A folder gives EISDIR; any other non-regular type, such as a FIFO or a device, gives EINVAL,
    // after the descriptor is closed.
    return SystemError(S_ISDIR(st->st_mode) ? EISDIR : EINVAL);
  }
  *fd_out = fd;
  return S_OK;
}

// Reads up to `length` bytes at `offset`; answers the count actually read in `done`.
HRESULT ReadAt(int fd, std::uint8_t* out, std::size_t length, off_t offset, std::size_t* done) {
  *done = 0;
  while (*done < length) {
    // Each pass asks only for the bytes still missing at the matching offset, so a short read
    // continues where it stopped; EINTR retries the same pass.
    const ssize_t n = ::pread(fd, out + *done, length - *done, offset + static_cast<off_t>(*done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (n == 0) break;  // the file shrank meanwhile
    *done += static_cast<std::size_t>(n);
  }
  return S_OK;
}

}  // namespace

bool IsFile(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

HRESULT ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes,
                    const ReplaceOptions& options) {
  // An empty path gives kErrParam; a path ending in '/' names a folder and gives EISDIR.
  if (path.empty() || path.back() == '/') return path.empty() ? kErrParam : SystemError(EISDIR);
  if (IsFolder(path)) return SystemError(EISDIR);
  const std::size_t slash = path.rfind('/');
  // The folder keeps its trailing slash for the later flush: "/a/prefs.xml" gives "/a/", and a
  // bare "prefs.xml" gives ".".
  const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  std::string temp = path + ".part-XXXXXX" + options.temp_suffix;
  // The suffix length tells mkostemps where the six X end: "/a/prefs.xml" with suffix ".xml" gives
  // a temporary file named "/a/prefs.xml.part-XXXXXX.xml" with the X replaced.
  const int raw = ::mkostemps(temp.data(), static_cast<int>(options.temp_suffix.size()), O_CLOEXEC);
  if (raw < 0) return LastError();
  Descriptor fd(raw);
  // mkostemps creates the file readable only by its owner, so the wanted mode is applied before
  // any data is written.
  int error = ::fchmod(fd.get(), options.mode) == 0 ? 0 : errno;
  for (std::size_t done = 0; error == 0 && done < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno != EINTR) error = errno;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  // The data is flushed before the rename so the renamed file cannot turn up with missing content
  // after a crash; each step is skipped once error is set.
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  // Close runs even after an earlier failure, so the descriptor is closed before the unlink; its
  // error counts only when no earlier step failed.
  if (const int closed = fd.Close(); error == 0) error = closed;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return SystemError(error);
  }
  // Make the rename itself durable.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return S_OK;
}

HRESULT ReadFile(const std::string& path, std::size_t max_bytes, std::vector<std::uint8_t>* bytes) {
  if (bytes == nullptr) return kErrParam;
  int raw = -1;
  struct stat st;
  if (HRESULT hr = OpenRegular(path, &raw, &st); hr != S_OK) return hr;
  Descriptor fd(raw);
  // The size is checked before allocating, so an oversized file costs no memory; a file grown
  // after the fstat is read only up to its earlier size.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return SystemError(EFBIG);
  std::vector<std::uint8_t> data;
  try {
    data.resize(static_cast<std::size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    return SystemError(ENOMEM);
  }
  std::size_t done = 0;
  if (HRESULT hr = ReadAt(fd.get(), data.data(), data.size(), 0, &done); hr != S_OK) return hr;
  // Trims to the bytes actually read, in case the file shrank.
  data.resize(done);
  *bytes = std::move(data);
  return S_OK;
}

HRESULT ReadFileTail(const std::string& path, std::size_t count, std::vector<std::uint8_t>* bytes,
                     std::uint64_t* size) {
  if (bytes == nullptr || size == nullptr) return kErrParam;
  int raw = -1;
  struct stat st;
  if (HRESULT hr = OpenRegular(path, &raw, &st); hr != S_OK) return hr;
  Descriptor fd(raw);
  const auto length = static_cast<std::uint64_t>(st.st_size);
  // Reads from length - take: a 1000-byte file with count 100 reads bytes 900 to 999; with count
  // 5000 it reads all 1000 bytes from offset 0.
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, length));
  std::vector<std::uint8_t> data(take);
  std::size_t done = 0;
  if (HRESULT hr = ReadAt(fd.get(), data.data(), take, static_cast<off_t>(length - take), &done); hr != S_OK)
    return hr;
  data.resize(done);
  *bytes = std::move(data);
  *size = length;
  return S_OK;
}

}  // namespace orbiscape
