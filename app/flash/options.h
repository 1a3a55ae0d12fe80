// The command line of ovrin-flash.
#pragma once

#include <optional>
#include <string>

#include "app/flash/supervisor.h"
#include "platform/cli/command_line.h"

namespace flash {

struct FlashOptions {
  std::string package;
  SuperviseOptions supervise;
  bool json = false;
  bool quiet = false;
  std::optional<std::string> log;  // --log FILE: the JSON events appended to FILE
};

inline constexpr const char* kUsage =
    "usage: ovrin-flash [OPTIONS] PACKAGE PORT...\n"
    "       ovrin-flash [OPTIONS] --watch WHAT [--watch WHAT]... PACKAGE\n"
    "       ovrin-flash --help | --version\n"
    "\n"
    "Updates the device on every PORT in parallel with the firmware in PACKAGE. A PORT is\n"
    "COM<n>, as the updater's port list names it, or a device path (/dev/ttyUSB0).\n"
    "\n"
    "  --json             one JSON object per line per event on standard output\n"
    "  --log FILE         the same JSON events appended to FILE, whatever standard output shows\n"
    "  --quiet            nothing on standard output; ports not updated named on standard error\n"
    "  --retries N        after \"No Respond\" or \"Open COM Failed\", update that port again\n"
    "                     a second later, up to N times (default 0)\n"
    "  --watch WHAT       update each selected adapter as it appears, until Ctrl+C. WHAT is\n"
    "                     COM<n> or COM<a>-COM<b> (the numbers ovrin-comports gives), a USB\n"
    "                     vendor:product (0403:6001), or a path pattern such as\n"
    "                     '/dev/serial/by-path/pci-0000:00:14.0-usb-0:2.*'; several are\n"
    "                     separated by commas or given as several --watch\n"
    "  --stall-seconds S  end a port whose job shows no sign of life for S s (default 60; at\n"
    "                     least the protocol's longest quiet stretch allows)\n"
    "  --root DIR         take /dev and /sys from under DIR for COM names, --watch and the\n"
    "                     adapters' identities (tests, chroots); a PORT path is opened as given\n"
    "Options go before or after PACKAGE and the ports; --opt=VALUE is --opt VALUE; -- ends the\n"
    "options.\n"
    "\n"
    "Exit status: 0 every port updated; 1 a port failed, crashed or hung; 2 a bad command line;\n"
    "3 the package was refused; 130 stopped by Ctrl+C, SIGTERM or SIGHUP while a port was\n"
    "being updated.\n";

inline constexpr cli::Program kProgram{"ovrin-flash", kUsage};

// The options taken from `line`; a cli::UsageError says what is wrong with them, a port that is
// not there or is no serial port, and two names of one device, included. `comResolver` is made
// for the root given, once --root is known.
FlashOptions ParseOptions(
    cli::CommandLine& line,
    const std::function<win::PortResolver(const std::string& root)>& resolverFor,
    win::PortResolver& comResolver);

}  // namespace flash
