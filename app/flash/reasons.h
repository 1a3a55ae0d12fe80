// Why something could not be opened, in the system's words and with what to do about it: the
// operator messages of the updater say only " Please Choice a Update File" and " Open COM Failed",
// and "retry" is wrong advice for a typo.
#pragma once

#include <string>

namespace flash {

// "ENOENT" for ENOENT; "E<n>" for a value this table does not name.
std::string ErrnoName(int osError);

// Why the package at `path` could not be opened for the errno value `osError`.
std::string PackageOpenReason(const std::string& path, int osError);

// Why the port at `devicePath` could not be opened for the errno value `osError`; for a port the
// user may not open, the group to join.
std::string PortOpenReason(const std::string& devicePath, int osError);

}  // namespace flash
