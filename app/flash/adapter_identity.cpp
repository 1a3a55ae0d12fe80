/*
 * Finds the USB serial adapter behind a port name. NodeName follows symbolic links down to a tty
 * name. IdentifyAdapter then reads that adapter's ids and strings from what comports shows under
 * `paths`, and looks for a COM link that points at the same tty name.
 */
#include "app/flash/adapter_identity.h"

#include <filesystem>

#include "tools/comports/com_links.h"
#include "tools/comports/usb_adapter.h"

namespace flash {
namespace {

constexpr int kMostLinksFollowed = 16;

}  // namespace

std::string NodeName(const std::string& path) {
  std::filesystem::path at = path;
  // The walk ends at the first USB serial name, at a name that is not a link, on any error reading
  // a link, or after kMostLinksFollowed links.
  for (int followed = 0; followed < kMostLinksFollowed; ++followed) {
    if (comports::IsUsbSerialName(at.filename().string())) break;
    std::error_code error;
    if (!std::filesystem::is_symlink(at, error)) break;
    const std::filesystem::path target = std::filesystem::read_symlink(at, error);
    if (error) break;
    // A relative target is taken from the link's own folder, so a /dev/com3 link to ttyUSB0
    // becomes /dev/ttyUSB0.
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  return at.filename().string();
}

std::optional<AdapterIdentity> IdentifyAdapter(const std::string& path,
                                               const comports::SystemPaths& paths) {
  const std::string node = NodeName(path);
  const std::optional<comports::UsbAdapter> adapter = comports::ReadAdapter(paths, node);
  if (!adapter) return std::nullopt;
  AdapterIdentity identity{.vendor = adapter->vendorId,
                           .product = adapter->productId,
                           .maker = adapter->maker,
                           .name = adapter->product,
                           .serial = adapter->serial,
                           .comNumber = std::nullopt};
  for (const auto& [number, target] : comports::ComLinks(paths)) {
    // There is no break here, so when several links reach the node, the last one that ComLinks
    // lists wins.
    if (target == node) identity.comNumber = number;
  }
  return identity;
}

}  // namespace flash
