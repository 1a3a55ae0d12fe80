// A USB serial adapter as sysfs describes it, found from its tty name (ttyUSB0, ttyACM0).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/comports/system_paths.h"

namespace comports {

struct UsbAdapter {
  std::string node;       // the tty name the kernel gave it this time
  std::string vendorId;   // idVendor, e.g. 0403
  std::string productId;  // idProduct
  std::string serial;     // the USB serial number; empty when the adapter has none
  std::string portPath;   // the USB port it sits in, e.g. 1-1.2
  std::string interface;  // bInterfaceNumber: a dual adapter has one tty per interface
  std::string maker;      // manufacturer string, may be empty
  std::string product;    // product string, may be empty

  // What stays the same across replugs: the serial number where there is one (serial numbers
  // are unique per maker and product), else the port the adapter sits in.
  std::string Identity() const;
};

// Only names the kernel gives USB serial ports: ttyUSB<n>, ttyACM<n>.
bool IsUsbSerialName(const std::string& ttyName);

// The adapter behind /sys/class/tty/<ttyName>, or nothing when there is no such USB device.
std::optional<UsbAdapter> ReadAdapter(const SystemPaths& paths, const std::string& ttyName);

// Every USB serial adapter plugged in now.
std::vector<UsbAdapter> PluggedAdapters(const SystemPaths& paths);

}  // namespace comports
