// A pseudo-terminal for a test to play the device on: the device side held here, the port side
// named by its path, which the updater opens as it opens a serial port.
#pragma once

#include <string>

namespace testsupport {

class PseudoTerminal {
 public:
  // Inherited: the device side stays open in the programs this process starts (handed to one).
  enum class DeviceSide { Private, Inherited };
  explicit PseudoTerminal(DeviceSide side = DeviceSide::Private);  // throws when none is made
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& PortPath() const { return portPath_; }
  // -1 once hung up.
  int DeviceFd() const { return device_; }
  // Closes the device side: the port side reads as hung up.
  void HangUp();

 private:
  int device_ = -1;
  std::string portPath_;
};

}  // namespace testsupport
