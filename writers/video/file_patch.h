#pragma once
// Whole reads and writes at an offset of a file being put in order after its
// muxer is done with it (mp4_index, webm_last_block); false with errno set.

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace reelmill {

inline bool ReadAt(int fd, std::uint8_t* to, std::size_t count, std::uint64_t at) {
  while (count > 0) {
    const ssize_t n = ::pread(fd, to, count, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // shorter than it said
      return false;
    }
    to += n, at += static_cast<std::uint64_t>(n), count -= static_cast<std::size_t>(n);
  }
  return true;
}

inline bool WriteAt(int fd, const std::uint8_t* from, std::size_t count, std::uint64_t at) {
  while (count > 0) {
    const ssize_t n = ::pwrite(fd, from, count, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    from += n, at += static_cast<std::uint64_t>(n), count -= static_cast<std::size_t>(n);
  }
  return true;
}

// An open file descriptor, closed when it goes; Close() says whether closing
// lost anything.
class PatchedFile {
 public:
  explicit PatchedFile(int fd) : fd_(fd) {}
  ~PatchedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  PatchedFile(const PatchedFile&) = delete;
  PatchedFile& operator=(const PatchedFile&) = delete;
  int Fd() const { return fd_; }
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace reelmill
