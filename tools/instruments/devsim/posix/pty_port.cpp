/*
 * Makes or takes over a pseudo-terminal and holds both its sides. The device side is non-blocking,
 * for the simulator to read and write. The port side is opened by the simulator itself. A failure
 * at any step closes whatever was opened and leaves errno from the step that failed.
 */
#include "tools/instruments/devsim/posix/pty_port.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "tools/instruments/devsim/posix/line_speed.h"

namespace devsim {
namespace {

bool MakeRaw(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) return false;
  cfmakeraw(&settings);
  return tcsetattr(fd, TCSANOW, &settings) == 0;
}

// Close runs on failure paths, and callers report errno after a false return, so close must not
// overwrite it.
void CloseKeepingErrno(int& fd) {
  if (fd < 0) return;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  fd = -1;
}

}  // namespace

bool PtyPort::Open() {
  Close();
  deviceFd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (deviceFd_ < 0) return false;
  std::array<char, 128> name{};
  // grantpt and unlockpt must succeed before the port side can be opened by its name.
  const bool ready = grantpt(deviceFd_) == 0 && unlockpt(deviceFd_) == 0 &&
                     ptsname_r(deviceFd_, name.data(), name.size()) == 0 &&
                     fcntl(deviceFd_, F_SETFL, O_NONBLOCK) == 0;
  if (ready && OpenPortSide(name.data()) && MakeRaw(portFd_)) return true;
  Close();
  return false;
}

bool PtyPort::Attach(int deviceFd) {
  Close();
  deviceFd_ = deviceFd;
  std::array<char, 128> name{};
  const bool ready = ptsname_r(deviceFd_, name.data(), name.size()) == 0 &&
                     fcntl(deviceFd_, F_SETFD, FD_CLOEXEC) == 0 &&
                     fcntl(deviceFd_, F_SETFL, O_NONBLOCK) == 0 && OpenPortSide(name.data()) &&
                     tcflush(deviceFd_, TCIFLUSH) == 0;
  if (!ready) Close();
  return ready;
}

bool PtyPort::OpenPortSide(const char* path) {
  portFd_ = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (portFd_ < 0) return false;
  portPath_ = path;
  return true;
}

bool PtyPort::SuspendLine() {
  suspended_ = tcflow(portFd_, TCOOFF) == 0;
  return suspended_;
}

void PtyPort::Close() {
  if (suspended_) tcflow(portFd_, TCOON);
  suspended_ = false;
  CloseKeepingErrno(deviceFd_);
  CloseKeepingErrno(portFd_);
  portPath_.clear();
}

std::uint32_t PtyPort::LineSpeed() const {
  return ReadLineSpeed(portFd_);
}

}  // namespace devsim
