/*
 * Makes a pseudo-terminal: opens and unlocks its device side and keeps its port side's path; any
 * failing step closes what was opened and throws.
 */
#include "tests/support/pseudo_terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

namespace testsupport {

PseudoTerminal::PseudoTerminal(DeviceSide side) {
  // Private adds close-on-exec, so programs started later don't inherit the device side.
  const int inherited = side == DeviceSide::Inherited ? 0 : O_CLOEXEC;
  device_ = posix_openpt(O_RDWR | O_NOCTTY | inherited);
  std::array<char, 128> name{};
  if (device_ < 0 || grantpt(device_) != 0 || unlockpt(device_) != 0 ||
      ptsname_r(device_, name.data(), name.size()) != 0) {
    HangUp();
    throw std::runtime_error("no pseudo-terminal could be made");
  }
  portPath_ = name.data();
}

PseudoTerminal::~PseudoTerminal() {
  HangUp();
}

void PseudoTerminal::HangUp() {
  if (device_ >= 0) close(device_);
  device_ = -1;
}

}  // namespace testsupport
