// The port side the updater opens, and the device side the simulator speaks on: a pseudo-
// terminal whose port side the simulator holds open itself, so that the port survives the
// updater closing and opening it again, as a real port does. The pseudo-terminal is a new one,
// or one that another program made and keeps, whose port side a virtual machine has opened.
#pragma once

#include <cstdint>
#include <string>

namespace devsim {

class PtyPort {
 public:
  PtyPort() = default;
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;
  ~PtyPort() { Close(); }

  // Makes a new pseudo-terminal in raw mode; false with errno set when that fails.
  bool Open();
  // Serves the pseudo-terminal whose device side is `deviceFd` (taken over), dropping the bytes
  // that wait on it; false with errno set when it is not one.
  bool Attach(int deviceFd);
  // Closes both sides: whoever holds the port side sees a hang-up, unless the pseudo-terminal
  // was attached (its maker still holds it). A suspended line is resumed first.
  void Close();

  // Suspends the port side's output: writes to the port stop taking bytes, as on a line whose
  // far end stopped reading with its buffers full.
  bool SuspendLine();

  bool IsOpen() const { return deviceFd_ >= 0; }
  int DeviceFd() const { return deviceFd_; }
  const std::string& PortPath() const { return portPath_; }
  // The speed the updater set on the port side.
  std::uint32_t LineSpeed() const;

 private:
  int deviceFd_ = -1;
  bool OpenPortSide(const char* path);

  int portFd_ = -1;
  bool suspended_ = false;
  std::string portPath_;
};

}  // namespace devsim
