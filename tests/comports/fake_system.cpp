/*
 * Builds a throwaway machine tree inside a temporary folder for tests. The constructor lays down
 * empty sys, dev and table folders and a udev control entry. Plug adds one USB serial adapter as
 * sysfs shows it, and Unplug removes it by following the class/tty link back to the device folder,
 * so a node must be plugged before it is unplugged. WriteTable and ReadTable move the table file's
 * whole text in and out.
 */
#include "tests/comports/fake_system.h"

#include <fstream>
#include <iterator>

namespace comports::testing {
namespace fs = std::filesystem;

namespace {

// Creates missing parent folders first, so any deep path can be written in one call; the stream
// truncates, so an empty text leaves an empty file.
void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

}  // namespace

FakeSystem::FakeSystem() {
  paths_.root = folder_.Path();
  // Open to every user, so that a test can run the program as someone else.
  fs::permissions(paths_.root, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  fs::create_directories(paths_.Sys() / "class/tty");
  fs::create_directories(paths_.Dev());
  fs::create_directories(paths_.TableDir().parent_path());
  WriteFile(paths_.root / "run/udev/control", "");
}

std::string FakeSystem::Plug(const AdapterSpec& adapter) {
  const std::string device = "devices/pci0000:00/0000:00:14.0/usb1/" + adapter.port;
  const fs::path usb = paths_.Sys() / device;
  WriteFile(usb / "idVendor", adapter.vendorId + "\n");
  WriteFile(usb / "idProduct", adapter.productId + "\n");
  WriteFile(usb / "manufacturer", adapter.maker + "\n");
  WriteFile(usb / "product", adapter.product + "\n");
  if (!adapter.serial.empty()) WriteFile(usb / "serial", adapter.serial + "\n");
  // With port 1-1 and interface 00 the folder becomes 1-1:1.0, because stoi drops the leading
  // zero, while bInterfaceNumber below keeps the text 00.
  const std::string interface = adapter.port + ":1." + std::to_string(std::stoi(adapter.interface));
  WriteFile(usb / interface / "bInterfaceNumber", adapter.interface + "\n");
  const std::string tty = device + "/" + interface + "/" + adapter.node + "/tty/" + adapter.node;
  fs::create_directories(paths_.Sys() / tty);
  if (adapter.node.starts_with("ttyUSB")) {
    WriteFile(usb / interface / adapter.node / "port_number", adapter.portNumber + "\n");
  }
  // The link sits two levels below Sys(), so ../../ leads back there; plugging the same node twice
  // throws here because the link already exists.
  fs::create_symlink("../../" + tty, paths_.Sys() / "class/tty" / adapter.node);
  WriteFile(paths_.Dev() / adapter.node, "");
  return "/" + tty;
}

void FakeSystem::Unplug(const std::string& node) {
  const fs::path link = paths_.Sys() / "class/tty" / node;
  // The USB device folder: up from the tty past tty/, the port's own folder and the interface.
  const fs::path usb = fs::canonical(link).parent_path().parent_path().parent_path().parent_path();
  // The device folder was found through the link above, which is why the link is removed only now.
  fs::remove(link);
  fs::remove_all(usb);
  fs::remove(paths_.Dev() / node);
}

void FakeSystem::WriteTable(const std::string& text) const {
  WriteFile(paths_.TableFile(), text);
}

std::string FakeSystem::ReadTable() const {
  std::ifstream in(paths_.TableFile());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace comports::testing
