// On Windows no adapter is identified: what ovrin-comports knows of USB adapters (sysfs, its table
// of COM numbers, the /dev/com<n> links) is Linux's, so the events carry no "adapter" member there,
// which the format allows.
#include "app/flash/adapter_identity.h"

namespace flash {

std::optional<AdapterIdentity> IdentifyAdapter(const std::string&, const comports::SystemPaths&) {
  return std::nullopt;
}

}  // namespace flash
