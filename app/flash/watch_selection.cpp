/*
 * Parses the --watch values into items and matches what appears in a watched folder against them.
 * ParseWatch splits a value at commas and reads each piece as a COM range, a USB vendor:product or
 * a device path pattern, throwing a usage error for anything else. WatchSelection then gives the
 * folders to watch under its root and, for a name seen in one of them, the port to update: a COM
 * name for a com<n> link, otherwise the device's path. Items are tried in order and the first
 * match wins.
 */
#include "app/flash/watch_selection.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>

#include "platform/cli/values.h"
#include "tools/comports/usb_adapter.h"

namespace flash {
namespace {

using cli::UsageError;

constexpr std::size_t kUsbIdDigits = 4;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool IsHexId(const std::string& text) {
  return text.size() == kUsbIdDigits &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

bool HasWildcard(const std::string& text) {
  return text.find_first_of("*?[") != std::string::npos;
}

// "COM3", "COM3-COM9" or "COM3-9".
std::optional<WatchItem> ComItem(const std::string& text) {
  // Text before any dash that is not a COM name gives nullopt, so the other kinds are tried. After
  // the dash comes either a COM name or a bare number, so "COM3-9" and "COM3-COM9" both select 3
  // to 9.
  const std::size_t dash = text.find('-');
  const std::optional<int> first = cli::ParseComName(text.substr(0, dash));
  if (!first) return std::nullopt;
  int last = *first;
  if (dash != std::string::npos) {
    const std::string rest = text.substr(dash + 1);
    const std::optional<int> named = cli::ParseComName(rest);
    const std::optional<int> number =
        named ? named : cli::ParseNumber<int>(rest, 1, cli::kLastComNumber);
    if (!number || *number < *first) {
      throw UsageError("--watch " + text + ": a range of COM numbers goes from low to high");
    }
    last = *number;
  }
  WatchItem item;
  item.firstCom = *first;
  item.lastCom = last;
  return item;
}

WatchItem ParseItem(const std::string& text) {
  if (const std::optional<WatchItem> com = ComItem(text)) return *com;
  const std::size_t colon = text.find(':');
  // Two groups of four hex digits, as in "0403:6001", are kept lower-cased for comparison.
  if (!text.starts_with("/") && colon != std::string::npos && IsHexId(text.substr(0, colon)) &&
      IsHexId(text.substr(colon + 1))) {
    WatchItem item;
    item.kind = WatchItem::Kind::UsbId;
    item.vendor = Lower(text.substr(0, colon));
    item.product = Lower(text.substr(colon + 1));
    return item;
  }
  // Device nodes only: a package's path given after --watch by mistake is no pattern.
  if (text.starts_with("/dev/") && !text.ends_with("/")) {
    const std::size_t slash = text.rfind('/');
    const std::string folder = slash == 0 ? "/" : text.substr(0, slash);
    if (HasWildcard(folder)) {
      throw UsageError("--watch " + text + ": only the last part of a path may hold * ? [");
    }
    WatchItem item;
    item.kind = WatchItem::Kind::PathPattern;
    item.folder = folder;
    item.pattern = text.substr(slash + 1);
    return item;
  }
  throw UsageError(
      "--watch takes COM<n> or COM<a>-COM<b> (from ovrin-comports), a USB "
      "vendor:product (0403:6001) or a pattern of device paths (/dev/serial/by-path/...*), not '" +
      text + "'");
}

}  // namespace

std::vector<WatchItem> ParseWatch(const std::string& text) {
  std::vector<WatchItem> items;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    items.push_back(ParseItem(text.substr(start, comma - start)));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

WatchSelection::WatchSelection(std::vector<WatchItem> items, comports::SystemPaths paths)
    : items_(std::move(items)), paths_(std::move(paths)) {}

std::vector<std::filesystem::path> WatchSelection::Folders() const {
  std::vector<std::filesystem::path> folders;
  for (const WatchItem& item : items_) {
    // Path patterns are re-rooted under root, so root "/tmp/r" watches
    // "/tmp/r/dev/serial/by-path"; COM and USB items all watch the device folder, which is listed
    // once.
    const std::filesystem::path folder =
        item.kind == WatchItem::Kind::PathPattern
            ? paths_.root / std::filesystem::path(item.folder).relative_path()
            : paths_.Dev();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
    }
  }
  return folders;
}

// n of a /dev/com<n> link as ovrin-comports names it (no leading zeros).
std::optional<int> WatchSelection::ComLinkNumber(const std::filesystem::path& folder,
                                                 const std::string& name) const {
  // Only links in the device folder count: "com12" gives 12, while "com012" is refused because its
  // digits are longer than those of the number they read.
  if (folder != paths_.Dev() || !name.starts_with("com")) return std::nullopt;
  const std::optional<int> number = cli::ParseNumber<int>(name.substr(3), 1, cli::kLastComNumber);
  if (!number || name.size() > 3 + std::to_string(*number).size()) return std::nullopt;
  return number;
}

std::optional<std::string> WatchSelection::PortFor(const std::filesystem::path& folder,
                                                   const std::string& name) const {
  for (const WatchItem& item : items_) {
    switch (item.kind) {
      case WatchItem::Kind::ComNumbers:
        if (const std::optional<int> number = ComLinkNumber(folder, name);
            number.has_value() && *number >= item.firstCom && *number <= item.lastCom) {
          // A COM item yields the COM name; the other kinds yield the device's full path.
          std::string port = "COM";
          port += std::to_string(*number);
          return port;
        }
        break;
      case WatchItem::Kind::UsbId: {
        if (folder != paths_.Dev() || !comports::IsUsbSerialName(name)) break;
        // The adapter's identity is read only for names that look like USB serial devices, and is
        // compared case-insensitively.
        const std::optional<comports::UsbAdapter> adapter = comports::ReadAdapter(paths_, name);
        if (adapter && Lower(adapter->vendorId) == item.vendor &&
            Lower(adapter->productId) == item.product) {
          return (folder / name).string();
        }
        break;
      }
      case WatchItem::Kind::PathPattern:
        if (folder == paths_.root / std::filesystem::path(item.folder).relative_path() &&
            fnmatch(item.pattern.c_str(), name.c_str(), FNM_PERIOD) == 0) {
          return (folder / name).string();
        }
        break;
    }
  }
  return std::nullopt;
}

}  // namespace flash
