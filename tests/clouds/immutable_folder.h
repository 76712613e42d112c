// A folder that refuses every new entry with EPERM, even to root: the file system's
// immutable attribute (as `chattr +i` sets it), lifted again when the guard goes.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace orbiscape::testing {

class ImmutableFolder {
 public:
  explicit ImmutableFolder(std::string path) : path_(std::move(path)) { set_ = Change(true); }
  ~ImmutableFolder() { Lift(); }
  ImmutableFolder(const ImmutableFolder&) = delete;
  ImmutableFolder& operator=(const ImmutableFolder&) = delete;

  // False where the file system or the process's privileges do not allow the attribute.
  bool ok() const { return set_; }
  void Lift() {
    if (set_) set_ = !Change(false);
  }

 private:
  bool Change(bool immutable) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  std::string path_;
  bool set_ = false;
};

}  // namespace orbiscape::testing
