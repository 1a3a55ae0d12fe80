// ovrin-comports: the COM numbers of USB serial adapters.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/cli/command_line.h"
#include "tools/comports/com_table.h"
#include "tools/comports/commands.h"
#include "tools/comports/system_paths.h"

namespace {

using cli::CommandLine;
using cli::UsageError;

// Usage text handed with the program name to cli::RunCommandLine in main; the commands and options
// it names must match what Run accepts.
const char kUsage[] =
    "usage:\n"
    "  ovrin-comports [--root DIR] [list]\n"
    "  ovrin-comports [--root DIR] forget COM<n>\n"
    "  ovrin-comports [--root DIR] assign COM<n> DEVICE\n"
    "  ovrin-comports [--root DIR] hotplug [--link] [DEVPATH]\n"
    "  ovrin-comports --help | --version\n"
    "\n"
    "list shows every COM number with its node, adapter (maker, product, serial number) and\n"
    "  whether it is plugged in now, and ports you may not open, with the fix.\n"
    "forget COM<n> frees the number; the adapter gets a new one when next plugged in.\n"
    "assign COM<n> DEVICE gives the number to the adapter plugged in as DEVICE (ttyUSB0,\n"
    "  /dev/ttyUSB0, /dev/com3, com3). forget and assign change the table: root only.\n"
    "hotplug is what the udev rule runs when a USB serial port appears: it prints the port's\n"
    "  COM number, from 3 up. DEVPATH (or $DEVPATH, or $MDEV) names the port, $ACTION says\n"
    "  whether it came or went. --link makes or removes /dev/com<n> itself, for busybox mdev.\n"
    "--root DIR, before or after the command, takes /sys, /dev, /var/lib, /run and /proc from\n"
    "  under DIR (tests, chroots).\n"
    "The updater's dialog lists COM01 to COM16; COM01 and COM02 are the board's ttyS0, ttyS1.\n"
    "Bad arguments: this text and exit status 2.\n";

// Reads the next argument as COM<n> through cli::ComNameArgument and refuses, as a usage error,
// any number below kFirstAdapterNumber, so forget and assign never reach the board's own ports.
int AdapterNumber(CommandLine& line) {
  const std::string text = line.Take("COM<n>");
  const int number = cli::ComNameArgument(text);
  if (number < comports::kFirstAdapterNumber) {
    throw UsageError(text + " is the board's serial port; adapters have COM03 and up");
  }
  return number;
}

// An unset variable reads as "", so callers cannot tell it from one set to the empty string.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// udev and mdev both give the port's sysfs path in DEVPATH (udev also as %p); mdev gives its
// name in MDEV.
comports::HotplugEvent HotplugEventOf(CommandLine& line, bool makeLink) {
  comports::HotplugEvent event;
  event.makeLink = makeLink;
  // An argument takes precedence over $DEVPATH; ExpectDone then refuses anything left over, such
  // as a second path.
  const bool given = !line.Done();
  const std::string devpath = given ? line.Take("DEVPATH") : Environment("DEVPATH");
  line.ExpectDone();
  // Only the last component names the port: "/devices/.../tty/ttyUSB1" gives "ttyUSB1". An
  // argument given explicitly is used even when empty, and a path with no last component, such as
  // one ending in '/', is refused rather than falling back to $MDEV.
  if (given || !devpath.empty()) {
    event.node = std::filesystem::path(devpath).filename().string();
    if (event.node.empty()) throw UsageError("DEVPATH '" + devpath + "' names no port");
  } else {
    // $MDEV is consulted only when there is neither an argument nor a non-empty $DEVPATH.
    event.node = Environment("MDEV");
    if (event.node.empty()) throw UsageError("hotplug needs DEVPATH, $DEVPATH or $MDEV");
  }
  // Copied as it is, "" when unset; comports::Hotplug decides what it means.
  event.action = Environment("ACTION");
  return event;
}

int Run(CommandLine& line) {
  comports::SystemPaths paths;
  // --root belongs to the program as a whole: before the command or after it.
  const cli::Option root = cli::Value("root", [&](const std::string& dir) { paths.root = dir; });
  // One option object serves both calls, so --root sets paths.root whichever side of the command
  // it stands on.
  line.TakeOptionsBeforeCommand({root});
  // No command at all means list.
  const std::string command = line.Done() ? "list" : line.Take("command");
  bool makeLink = false;
  // After the command, --link is accepted for hotplug alone.
  line.TakeOptions(command == "hotplug" ? std::vector{root, cli::Switch("link", makeLink)}
                                        : std::vector{root});
  if (command == "list") {
    line.ExpectDone();
    return comports::ListPorts(paths, std::cout, std::cerr);
  }
  if (command == "forget") {
    const int number = AdapterNumber(line);
    line.ExpectDone();
    return comports::ForgetPort(paths, number, std::cout, std::cerr);
  }
  if (command == "assign") {
    const int number = AdapterNumber(line);
    const std::string device = line.Take("DEVICE");
    line.ExpectDone();
    // An empty DEVICE is refused here, before any lookup under /dev.
    if (device.empty()) throw UsageError("DEVICE '' names no port");
    return comports::AssignPort(paths, number, device, std::cout, std::cerr);
  }
  if (command == "hotplug") {
    return comports::Hotplug(paths, HotplugEventOf(line, makeLink), std::cout, std::cerr);
  }
  // Any other word is thrown back to cli::RunCommandLine as a usage error.
  throw UsageError("unknown command: " + command);
}

}  // namespace

int main(int argc, char** argv) {
  return cli::RunCommandLine(argc, argv, {"ovrin-comports", kUsage}, Run);
}
