/*
 * Turns an errno value from a failed open into a sentence for the operator. The sentence is the
 * system's text, then what that value means for a package file or a serial port. A value with no
 * case of its own gets the system's text alone. ErrnoName gives the symbolic name from a fixed
 * table.
 */
#include "app/flash/reasons.h"

#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>

#include "app/flash/port_device.h"
#include "platform/errors.h"

namespace flash {
namespace {

constexpr std::array<std::pair<int, const char*>, 18> kErrnoNames{{
    {ENOENT, "ENOENT"},
    {EACCES, "EACCES"},
    {EPERM, "EPERM"},
    {EBUSY, "EBUSY"},
    {EAGAIN, "EAGAIN"},
    {EISDIR, "EISDIR"},
    {ENOTDIR, "ENOTDIR"},
    {EINVAL, "EINVAL"},
    {EIO, "EIO"},
    {ENXIO, "ENXIO"},
    {ENODEV, "ENODEV"},
    {ENOTTY, "ENOTTY"},
    {EOPNOTSUPP, "EOPNOTSUPP"},
    {EROFS, "EROFS"},
    {EMFILE, "EMFILE"},
    {ENFILE, "ENFILE"},
    {ENOMEM, "ENOMEM"},
    {EPIPE, "EPIPE"},
}};

std::string System(int osError) {
  return platform::ErrorText(osError);
}

// A path that is there but no regular file: what it is.
std::optional<std::string> NotAFile(const std::string& path) {
  std::error_code error;
  // status follows links, so a link to a device reports the device; on an error the type is none
  // or not_found, and the default case gives nullopt.
  switch (std::filesystem::status(path, error).type()) {
    case std::filesystem::file_type::fifo:
      return "a FIFO";
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block:
      return "a device";
    case std::filesystem::file_type::socket:
      return "a socket";
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string ErrnoName(int osError) {
  for (const auto& [value, name] : kErrnoNames) {
    if (value == osError) return name;
  }
  // A value the table lacks is named by its number, for example 121 gives "E121".
  std::string name = "E";
  name += std::to_string(osError);
  return name;
}

std::string PackageOpenReason(const std::string& path, int osError) {
  switch (osError) {
    case ENOENT:
      return System(osError) + ": there is no file " + path;
    case EISDIR:
      return System(osError) + ": a folder, not a package file";
    case EACCES:
    case EPERM:
      return System(osError) + ": you may not read " + path;
    case EBUSY:
      return System(osError) +
             ": another program holds it with no sharing (the updater's dialog, while it has the "
             "package loaded)";
    case EINVAL:
      // EINVAL alone does not say what went wrong; only a path that proves to be a FIFO, a device
      // or a socket gets a specific answer, and anything else falls through to the system's text.
      if (const std::optional<std::string> what = NotAFile(path)) {
        return "not a package file: " + path + " is " + *what;
      }
      break;
    default:
      break;
  }
  return System(osError);
}

std::string PortOpenReason(const std::string& devicePath, int osError) {
  switch (osError) {
    case ENOENT:
      return System(osError) + ": no such port: " + devicePath + " does not exist";
    case EACCES:
    case EPERM:
      return System(osError) + ": " + DeniedAdvice(devicePath);
    case EBUSY:
    // Both values are reported as the port being held by another program, without the system's
    // text.
    case EAGAIN:
      return "the port is in use: another program holds " + devicePath +
             " (open exclusively or locked); close it";
    case ENOTTY:
    case EOPNOTSUPP:
      return "not a serial port: " + devicePath + " is no terminal device";
    case EIO:
    case ENXIO:
    case ENODEV:
      // These values mean the device went away behind the path, so the advice points at the
      // hardware, not at the name.
      return System(osError) + ": the device behind " + devicePath + " is not there (unplugged?)";
    default:
      return System(osError);
  }
}

}  // namespace flash
