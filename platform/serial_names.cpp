// Port names: from the name the worker writes ("COM3", "\\.\COM10") to the device to open,
// through the resolver that the composition root installed. The system's default resolver is in
// port_names.cpp of its folder.
#include <charconv>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime_p.h"
#include "platform/serial.h"
#include "platform/serial_p.h"

namespace win {
namespace detail {
namespace {

std::mutex g_resolverMutex;
PortResolver g_resolver = DefaultPortResolver;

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

std::optional<unsigned> ComPortNumber(std::string_view name) {
  constexpr std::string_view kCom = "COM";
  if (!name.starts_with(kCom)) return std::nullopt;
  name.remove_prefix(kCom.size());
  if (name.empty() || name.front() == '0') return std::nullopt;
  unsigned number = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
  if (error != std::errc{} || end != name.data() + name.size()) return std::nullopt;
  return number;
}

void SetPortResolver(PortResolver resolver) {
  std::lock_guard lock(g_resolverMutex);
  g_resolver = resolver ? std::move(resolver) : DefaultPortResolver;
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
