// What a port's path is on this system, before anything opens it: there or not, a serial port or
// something else, and the device it reaches whatever the name (a link and its target, COM3 and
// /dev/com3, /dev//pts/1 and /dev/pts/1 reach one device).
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

// Looks at `path` (links followed) without opening it. A character device counts as a serial
// port unless `root`/sys/dev/char says it belongs to another class than tty.
PortLook LookAtPort(const std::string& path, const std::filesystem::path& root);

// The group that owns the device at `path`, by name, when it can be told.
std::optional<std::string> OwningGroup(const std::string& path);

}  // namespace flash
