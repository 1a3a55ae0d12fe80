// Ports looked at through the system's names of its devices: \\.\COM3 is there while the system
// maps COM3 to a device (\Device\Serial2, \Device\VCP0), and two names that it maps to one device
// reach one device.
#include <functional>
#include <string_view>

#include "app/flash/port_device.h"
// clang-format off
#include "platform/win32/windows_p.h"  // the system's calls; last, as its macros require
// clang-format on

namespace flash {
namespace {

constexpr std::string_view kDeviceNamespace = "\\\\.\\";
constexpr ::DWORD kLongestDeviceName = 1024;

}  // namespace

PortLook LookAtPort(const std::string& path, const std::filesystem::path&) {
  if (path.starts_with(kDeviceNamespace)) {
    const std::wstring name = win::detail::WideText(path.substr(kDeviceNamespace.size()));
    std::wstring device(kLongestDeviceName, L'\0');
    if (name.empty() || ::QueryDosDeviceW(name.c_str(), device.data(), kLongestDeviceName) == 0) {
      return {};
    }
    device.resize(device.find(L'\0'));
    return {
        .kind = PortLook::Kind::Serial, .device = std::hash<std::wstring>{}(device), .what = {}};
  }
  // Any other path (a typo, a Linux device path) is no port of this system.
  const std::wstring wide = win::detail::WideText(path);
  const ::DWORD attributes =
      wide.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  return {.kind = PortLook::Kind::NotSerial,
          .device = 0,
          .what = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "a folder" : "a file"};
}

std::string DeniedAdvice(const std::string& devicePath) {
  return "another program has " + devicePath +
         " open (Windows gives a COM port to one program at a time: a terminal program, the "
         "updater, another run); close it";
}

}  // namespace flash
