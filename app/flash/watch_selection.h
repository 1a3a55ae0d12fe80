// What --watch updates, and nothing else: COM numbers as ovrin-comports gives them (the
// /dev/com<n> links), USB adapters by vendor:product, or the links of a /dev/serial/by-path or
// by-id pattern. A name that appears and matches none is never touched.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/comports/system_paths.h"

namespace flash {

struct WatchItem {
  enum class Kind { ComNumbers, UsbId, PathPattern };
  Kind kind = Kind::ComNumbers;
  int firstCom = 0;     // ComNumbers: from ...
  int lastCom = 0;      // ... to, both included
  std::string vendor;   // UsbId: four hexadecimal digits, lower case
  std::string product;  // UsbId
  std::string folder;   // PathPattern: the folder, as given ("/dev/serial/by-path")
  std::string pattern;  // PathPattern: the last part, a shell pattern
};

// One --watch value: "COM3", "COM3-COM9", "0403:6001", "/dev/serial/by-path/*-usb-0:1.*", or
// several of them separated by commas. A cli::UsageError says what is wrong with it.
std::vector<WatchItem> ParseWatch(const std::string& text);

// What the items ask to watch, under `paths`' root.
class WatchSelection {
 public:
  WatchSelection(std::vector<WatchItem> items, comports::SystemPaths paths);

  // The folders in which watched names appear (some may not exist yet).
  std::vector<std::filesystem::path> Folders() const;
  // The port to update for `name` that appeared in `folder`: "COM<n>" for a COM number, else the
  // path; nothing when no item takes it.
  std::optional<std::string> PortFor(const std::filesystem::path& folder,
                                     const std::string& name) const;

 private:
  std::optional<int> ComLinkNumber(const std::filesystem::path& folder,
                                   const std::string& name) const;

  std::vector<WatchItem> items_;
  comports::SystemPaths paths_;
};

}  // namespace flash
