#include <climits>

#include "platform/framework/wnd.h"

namespace framework {

void CProgressCtrl::SetRange32(std::uint32_t lower, std::uint32_t upper) {
  lower_ = lower;
  upper_ = upper;
  position_ = Clamped(position_);
  Apply();
}

std::uint32_t CProgressCtrl::SetPos(std::uint32_t position) {
  const std::uint32_t previous = position_;
  position_ = Clamped(position);
  Apply();
  return previous;
}

// A position outside the range stands at its nearest end, as the control keeps it.
std::uint32_t CProgressCtrl::Clamped(std::uint32_t value) const {
  return value < lower_ ? lower_ : value > upper_ ? upper_ : value;
}

int CProgressCtrl::Scaled(std::uint32_t value) const {
  const bool halve = upper_ > static_cast<std::uint32_t>(INT_MAX);
  return static_cast<int>(halve ? value / 2 : value);
}

}  // namespace framework
