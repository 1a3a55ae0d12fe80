// Ports looked at through stat(2) and sysfs.
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "app/flash/port_device.h"

namespace flash {
namespace {

std::string KindOf(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISBLK(mode)) return "a block device";
  // The caller handles character devices itself, so this is the answer for any mode not named
  // above.
  return "not a device";
}

// The class the kernel files the character device under ("tty", "mem"), when sysfs tells.
std::optional<std::string> DeviceClass(dev_t device, const std::filesystem::path& root) {
  // For example, device 4:64 looks up root/sys/dev/char/4:64/subsystem, a link whose last
  // component names the class, such as tty.
  const std::filesystem::path entry =
      root / "sys/dev/char" /
      (std::to_string(major(device)) + ":" + std::to_string(minor(device))) / "subsystem";
  std::error_code error;
  const std::filesystem::path subsystem = std::filesystem::read_symlink(entry, error);
  // With no link there (no sysfs, or root pointing elsewhere), this gives nothing, and the caller
  // then takes the device as serial.
  if (error) return std::nullopt;
  return subsystem.filename().string();
}

}  // namespace

PortLook LookAtPort(const std::string& path, const std::filesystem::path& root) {
  struct stat status {};
  // A failed stat, whatever its errno, reads as Missing through the default PortLook.
  if (::stat(path.c_str(), &status) != 0) return {};
  if (!S_ISCHR(status.st_mode)) {
    return {.kind = PortLook::Kind::NotSerial, .device = 0, .what = KindOf(status.st_mode)};
  }
  const std::optional<std::string> deviceClass = DeviceClass(status.st_rdev, root);
  // Only a known class other than tty rules the device out; an unknown class counts as serial.
  if (deviceClass && *deviceClass != "tty") {
    return {
        .kind = PortLook::Kind::NotSerial, .device = 0, .what = "a " + *deviceClass + " device"};
  }
  return {.kind = PortLook::Kind::Serial, .device = status.st_rdev, .what = {}};
}

std::string DeniedAdvice(const std::string& devicePath) {
  struct stat status {};
  const group* owners =
      ::stat(devicePath.c_str(), &status) == 0 ? ::getgrgid(status.st_gid) : nullptr;
  // With no stat or no group entry, the advice names only the path.
  if (owners == nullptr) return "you may not open " + devicePath;
  const std::string name = owners->gr_name;
  return "you may not open " + devicePath + "; join the group '" + name + "' (sudo usermod -aG " +
         name + " $USER) and log in again";
}

}  // namespace flash
