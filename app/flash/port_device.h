// What a port's path is on this system, before anything opens it: there or not, a serial port or
// something else, and the device it reaches whatever the name (a link and its target, COM3 and
// /dev/com3, /dev//pts/1 and /dev/pts/1 reach one device; on Windows two COM names that the
// system maps to one device).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace flash {

struct PortLook {
  enum class Kind { Missing, Serial, NotSerial };
  Kind kind = Kind::Missing;
  std::uint64_t device = 0;  // Serial: the device's number, the same through every name
  std::string what;          // NotSerial: what it is instead ("a regular file", "a mem device")
};

// Looks at `path` (links followed) without opening it. On POSIX a character device counts as a
// serial port unless `root`/sys/dev/char says it belongs to another class than tty. On Windows
// \\.\COM<n> is a serial port while the system has a device under that name (an unplugged
// adapter's name is gone); any other path is no port.
PortLook LookAtPort(const std::string& path, const std::filesystem::path& root);

// What to do about a port the system would not open for this user (EACCES, EPERM), in words: on
// POSIX the group to join; on Windows, which refuses a port so while another program has it open,
// the program to close.
std::string DeniedAdvice(const std::string& devicePath);

}  // namespace flash
