// The hub workflow: names that appear in folders (/dev, /dev/serial/by-path) while the command
// runs. A folder that does not exist yet (udev makes /dev/serial/by-path with the first adapter)
// is waited for from the nearest folder above it that exists. Linux only so far: on Windows every
// --watch is refused (watch_win32.cpp).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/flash/wait.h"

namespace flash {

class PortWatch {
 public:
  explicit PortWatch(std::vector<std::filesystem::path> folders);
  ~PortWatch();
  PortWatch(const PortWatch&) = delete;
  PortWatch& operator=(const PortWatch&) = delete;

  // False when some folder has no folder above it that can be watched.
  bool Watching() const { return watching_; }
  // Ready when names may have appeared.
  Waitable Ready() const { return {fd_, false}; }

  struct Appeared {
    std::filesystem::path folder;  // one of the folders given
    std::string name;
  };
  // The names that appeared in the folders since the last call, in order: made, or moved in
  // (links are often made under another name and renamed into place). The names a folder holds
  // when it appears count as appeared.
  std::vector<Appeared> TakeAppeared();

 private:
  // Watches `folder`, or while it is missing the nearest folder above it; false when none.
  bool Arm(const std::filesystem::path& folder);
  void FolderAppeared(const std::filesystem::path& folder, std::vector<Appeared>& appeared);

  std::vector<std::filesystem::path> folders_;
  std::map<int, std::filesystem::path> watched_;  // by watch descriptor
  int fd_ = -1;
  bool watching_ = false;
};

}  // namespace flash
