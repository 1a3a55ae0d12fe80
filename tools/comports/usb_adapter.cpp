#include "tools/comports/usb_adapter.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "tools/comports/descriptor_text.h"

namespace comports {
namespace fs = std::filesystem;

namespace {

std::string ReadAttribute(const fs::path& dir, const char* name) {
  std::ifstream in(dir / name);
  std::string line;
  std::getline(in, line);
  return EscapedText(line);
}

bool HasAttribute(const fs::path& dir, const char* name) {
  std::error_code error;
  return fs::is_regular_file(dir / name, error);
}

}  // namespace

// After the last ':' only what the kernel writes (interface, port number, USB port path), so
// that no serial string can spell another adapter's identity.
std::string UsbAdapter::Identity() const {
  const std::string where = serial.empty() ? "port:" + portPath : "serial:" + serial;
  // The first port of an interface keeps the identity that tables written before ports were
  // told apart hold.
  const std::string port = portNumber.empty() || portNumber == "0" ? "" : "." + portNumber;
  return vendorId + ":" + productId + ":" + where + ":" + interface + port;
}

std::string UsbAdapter::PortIdentity() const {
  return serial.empty() ? Identity() : Identity() + "@" + portPath;
}

bool IsUsbSerialName(const std::string& ttyName) {
  for (const std::string prefix : {"ttyUSB", "ttyACM"}) {
    if (ttyName.size() > prefix.size() && ttyName.starts_with(prefix) &&
        std::all_of(ttyName.begin() + static_cast<long>(prefix.size()), ttyName.end(),
                    [](unsigned char c) { return c >= '0' && c <= '9'; })) {
      return true;
    }
  }
  return false;
}

std::optional<UsbAdapter> ReadAdapter(const SystemPaths& paths, const std::string& ttyName) {
  if (!IsUsbSerialName(ttyName)) return std::nullopt;
  std::error_code error;
  const fs::path sys = fs::weakly_canonical(paths.Sys(), error);
  fs::path dir = fs::canonical(paths.Sys() / "class/tty" / ttyName, error);
  if (error) return std::nullopt;
  UsbAdapter adapter;
  adapter.node = ttyName;
  // Up from the tty: the USB serial port (ttyUSB), the USB interface, then the USB device that
  // holds it.
  for (; dir != sys && dir.has_relative_path(); dir = dir.parent_path()) {
    if (adapter.interface.empty() && HasAttribute(dir, "port_number")) {
      adapter.portNumber = ReadAttribute(dir, "port_number");
    }
    if (adapter.interface.empty() && HasAttribute(dir, "bInterfaceNumber")) {
      adapter.interface = ReadAttribute(dir, "bInterfaceNumber");
    }
    if (HasAttribute(dir, "idVendor")) {
      adapter.vendorId = ReadAttribute(dir, "idVendor");
      adapter.productId = ReadAttribute(dir, "idProduct");
      adapter.serial = ReadAttribute(dir, "serial");
      adapter.maker = ReadAttribute(dir, "manufacturer");
      adapter.product = ReadAttribute(dir, "product");
      adapter.portPath = dir.filename().string();
      return adapter;
    }
  }
  return std::nullopt;
}

std::vector<UsbAdapter> PluggedAdapters(const SystemPaths& paths) {
  std::vector<UsbAdapter> adapters;
  std::error_code error;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(paths.Sys() / "class/tty", error)) {
    if (auto adapter = ReadAdapter(paths, entry.path().filename().string())) {
      adapters.push_back(std::move(*adapter));
    }
  }
  std::sort(adapters.begin(), adapters.end(),
            [](const UsbAdapter& a, const UsbAdapter& b) { return a.node < b.node; });
  return adapters;
}

}  // namespace comports
