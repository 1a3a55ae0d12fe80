// Port names: from the name the worker writes ("COM3", "\\.\COM10") to the device to open,
// through the resolver that the composition root installed; and who is told of the ports taken. The
// system's default resolver is in port_names.cpp of its folder.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/cli/values.h"
#include "platform/runtime_p.h"
#include "platform/serial.h"
#include "platform/serial_p.h"

namespace win {
namespace detail {
namespace {

std::mutex g_resolverMutex;
PortResolver g_resolver = DefaultPortResolver;
PortCustody g_custody;  // guarded by g_resolverMutex

PortResolver CurrentResolver() {
  std::lock_guard lock(g_resolverMutex);
  return g_resolver;
}

std::string_view WithoutDevicePrefix(std::string_view name) {
  constexpr std::string_view kDevicePrefix = "\\\\.\\";
  if (name.starts_with(kDevicePrefix)) name.remove_prefix(kDevicePrefix.size());
  return name;
}

}  // namespace

// n of "COM<n>" spelled as the worker writes it, the way the system's device names are spelled:
// upper case, no leading zero. Nothing for any other name.
std::optional<unsigned> ComPortNumber(std::string_view name) {
  const std::optional<int> number = cli::ParseComName(name);
  if (!number || name != "COM" + std::to_string(*number)) return std::nullopt;
  return static_cast<unsigned>(*number);
}

void SetPortResolver(PortResolver resolver) {
  std::lock_guard lock(g_resolverMutex);
  g_resolver = resolver ? std::move(resolver) : DefaultPortResolver;
}

void SetPortCustody(PortCustody custody) {
  std::lock_guard lock(g_resolverMutex);
  g_custody = std::move(custody);
}

PortCustody CurrentPortCustody() {
  std::lock_guard lock(g_resolverMutex);
  return g_custody;
}

std::string ResolvePortPath(std::string_view name) {
  const std::string_view portName = WithoutDevicePrefix(name);
  return ComPortNumber(portName) ? CurrentResolver()(portName) : std::string();
}

}  // namespace detail

PortResolver DeviceFolderResolver(std::string folder) {
  return [folder = std::move(folder)](std::string_view portName) -> std::string {
    const auto number = detail::ComPortNumber(portName);
    if (!number) return "";
    std::string alias = folder + "/com" + std::to_string(*number);
    // The entry itself, not its target: a link whose adapter is gone stays the port and fails to
    // open, so that firmware never goes to the machine's own UART instead. An entry that cannot
    // be looked at counts as there.
    std::error_code unknown;
    const auto entry = std::filesystem::symlink_status(alias, unknown);
    if (entry.type() != std::filesystem::file_type::not_found) return alias;
    return folder + "/ttyS" + std::to_string(*number - 1);
  };
}

}  // namespace win
