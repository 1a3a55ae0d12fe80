// Package files on POSIX: no sharing through an exclusive flock, sharing with readers through a
// shared one; either holds against every other opener that locks.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_p.h"

namespace platform::detail {

int OpenFileForReading(const std::string& path, bool shareWithReaders, int& fd) {
  // O_NONBLOCK keeps a FIFO or device path from hanging the dialog; only regular files qualify.
  const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (opened < 0) return errno;
  struct stat st {};
  if (::fstat(opened, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int osError = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(opened);
    return osError;
  }
  // No sharing: a second open of the same file, here or elsewhere, is refused while we hold it.
  // Shared with readers: only an opener that wants it alone is refused.
  if (::flock(opened, (shareWithReaders ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    const int osError = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(opened);
    return osError;
  }
  ::fcntl(opened, F_SETFL, ::fcntl(opened, F_GETFL) & ~O_NONBLOCK);
  fd = opened;
  return 0;
}

int SeekFile(int fd, std::uint64_t offset, std::uint64_t& at) {
  const off_t reached = ::lseek(fd, static_cast<off_t>(offset), SEEK_SET);
  if (reached < 0) return errno;
  at = static_cast<std::uint64_t>(reached);
  return 0;
}

int ReadFileSome(int fd, void* buffer, std::uint32_t count, std::uint32_t& got) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, count);
    if (n >= 0) {
      got = static_cast<std::uint32_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int FileLength(int fd, std::uint64_t& length) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  length = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

void CloseFile(int fd) {
  ::close(fd);  // releases the lock with the descriptor
}

}  // namespace platform::detail
