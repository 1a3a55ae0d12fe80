// What ovrin-comports does: the technician's commands and the hotplug helper that the udev rule
// (or busybox mdev) runs. Each returns the program's exit status.
#pragma once

#include <ostream>
#include <string>

#include "tools/comports/system_paths.h"

namespace comports {

constexpr int kFailedStatus = 1;

// Every COM number with its node, adapter and whether it is plugged in now; adapters plugged in
// without a number; ports the caller may not open, with the fix; whether anything applies the
// udev rule. What is wrong with the table goes to `err`.
int ListPorts(const SystemPaths& paths, std::ostream& out, std::ostream& err);

// Table changes: they need write access to the table, which only root has.
int ForgetPort(const SystemPaths& paths, int number, std::ostream& out, std::ostream& err);
int AssignPort(const SystemPaths& paths, int number, const std::string& device, std::ostream& out,
               std::ostream& err);

struct HotplugEvent {
  std::string action;  // "remove", or anything else for a port that is there
  std::string node;    // the tty name, e.g. ttyUSB0
  bool makeLink = false;
};

// Gives the adapter its COM number and prints it (udev's %c); with makeLink, also makes or
// removes /dev/com<n> itself.
int Hotplug(const SystemPaths& paths, const HotplugEvent& event, std::ostream& out,
            std::ostream& err);

}  // namespace comports
