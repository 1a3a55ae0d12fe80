// A USB serial adapter as sysfs describes it, found from its tty name (ttyUSB0, ttyACM0). Text
// from its descriptors comes escaped (descriptor_text.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/comports/system_paths.h"

namespace comports {

struct UsbAdapter {
  std::string node;        // the tty name the kernel gave it this time
  std::string vendorId;    // idVendor, e.g. 0403
  std::string productId;   // idProduct
  std::string serial;      // the USB serial number; empty when the adapter has none
  std::string portPath;    // the USB port it sits in, e.g. 1-1.2
  std::string interface;   // bInterfaceNumber: a dual adapter has one tty per interface
  std::string maker;       // manufacturer string, may be empty
  std::string product;     // product string, may be empty
  std::string portNumber;  // port_number: a multi-port adapter has several ttys per interface

  // What stays the same across replugs: the serial number where there is one, else the USB port
  // the adapter sits in; with the interface and the port within it.
  std::string Identity() const;
  // The identity with the USB port it sits in: what tells apart adapters that carry one serial
  // string (clones, low-cost bridge chips).
  std::string PortIdentity() const;
};

// Only names the kernel gives USB serial ports: ttyUSB<n>, ttyACM<n>.
bool IsUsbSerialName(const std::string& ttyName);

// The adapter behind /sys/class/tty/<ttyName>, or nothing when there is no such USB device.
std::optional<UsbAdapter> ReadAdapter(const SystemPaths& paths, const std::string& ttyName);

// Every USB serial adapter plugged in now.
std::vector<UsbAdapter> PluggedAdapters(const SystemPaths& paths);

}  // namespace comports
