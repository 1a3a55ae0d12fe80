// The USB serial adapter behind a port, as ovrin-comports knows it: vendor and product ids, maker,
// product name, serial string and COM number, read from sysfs and the /dev/com<n> links.
#pragma once

#include <optional>
#include <string>

#include "tools/comports/system_paths.h"

namespace flash {

struct AdapterIdentity {
  std::string vendor;   // idVendor, "0403"
  std::string product;  // idProduct, "6001"
  std::string maker;    // may be empty
  std::string name;     // the product string, may be empty
  std::string serial;   // may be empty
  std::optional<int> comNumber;
};

// The adapter that `path` reaches (through links such as /dev/com3 or /dev/serial/by-id/...), or
// nothing when it is no USB serial adapter that `paths` show.
std::optional<AdapterIdentity> IdentifyAdapter(const std::string& path,
                                               const comports::SystemPaths& paths);

// The tty name that `path` reaches through its links ("ttyUSB0"): the first name on the way that
// is a USB serial port's, else the last one.
std::string NodeName(const std::string& path);

}  // namespace flash
