// A POSIX file descriptor owned by one object and closed with it. POSIX sources only.
#pragma once

#include <unistd.h>

namespace upd::platform {

class PosixFd {
 public:
  explicit PosixFd(int fd = -1) : fd_(fd) {}
  ~PosixFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixFd(const PosixFd&) = delete;
  PosixFd& operator=(const PosixFd&) = delete;
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace upd::platform
