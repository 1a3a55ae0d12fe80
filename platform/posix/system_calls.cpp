/*
 * Makes each system call of the serial layer directly and returns its own result, leaving errno as
 * the call set it. HandleTaken does nothing here, so nothing holds back a handle's close.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/kernel_object_p.h"
#include "platform/posix/system_calls_p.h"

namespace win::detail::sys {

ssize_t Read(int fd, void* buffer, std::size_t size) {
  return ::read(fd, buffer, size);
}

int Poll(pollfd* fds, nfds_t count, int timeoutMs) {
  return ::poll(fds, count, timeoutMs);
}

int SetAttributes(int fd, const termios& settings) {
  // TCSANOW applies the settings at once, without waiting for pending output to drain.
  return ::tcsetattr(fd, TCSANOW, &settings);
}

int GetSerial(int fd, serial_struct& serial) {
  return ::ioctl(fd, TIOCGSERIAL, &serial);
}

int SetSerial(int fd, const serial_struct& serial) {
  return ::ioctl(fd, TIOCSSERIAL, &serial);
}

int Flush(int fd, int queue) {
  return ::tcflush(fd, queue);
}

int Close(int fd) {
  return ::close(fd);
}

}  // namespace win::detail::sys

namespace win::detail {

void HandleTaken(HANDLE) {}

}  // namespace win::detail
