// The hub workflow: serial adapters that appear in a folder (/dev) while the command runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace flash {

// com<n> (the links our udev rule makes), ttyUSB<n> and ttyACM<n>.
bool IsAdapterName(std::string_view name);

class PortWatch {
 public:
  explicit PortWatch(const std::string& folder);
  ~PortWatch();
  PortWatch(const PortWatch&) = delete;
  PortWatch& operator=(const PortWatch&) = delete;

  bool Watching() const { return fd_ >= 0; }
  // Readable when adapters may have appeared.
  int Fd() const { return fd_; }
  // The paths of the adapters that appeared since the last call, in order.
  std::vector<std::string> TakeAppeared();

 private:
  std::string folder_;
  int fd_ = -1;
};

}  // namespace flash
