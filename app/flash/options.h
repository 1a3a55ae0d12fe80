// The command line of ovrin-flash.
#pragma once

#include <string>

#include "app/flash/supervisor.h"
#include "platform/cli/command_line.h"

namespace flash {

struct FlashOptions {
  std::string package;
  SuperviseOptions supervise;
  bool json = false;
};

inline constexpr const char* kUsage =
    "usage: ovrin-flash [--json] [--retries N] [--stall-seconds S] PACKAGE PORT...\n"
    "       ovrin-flash [--json] [--retries N] [--stall-seconds S] --watch [--watch-dir DIR] "
    "PACKAGE\n"
    "       ovrin-flash --help | --version\n"
    "\n"
    "Updates the device on every PORT in parallel with the firmware in PACKAGE. A PORT is\n"
    "COM<n>, as the updater's port list names it, or a device path (/dev/ttyUSB0).\n"
    "\n"
    "  --json             one JSON object per line per event\n"
    "  --retries N        after \"No Respond\" or \"Open COM Failed\", update that port again\n"
    "                     a second later, up to N times (default 0)\n"
    "  --watch            update every adapter that appears (com<n>, ttyUSB<n>, ttyACM<n>),\n"
    "                     each time it is plugged in, until Ctrl+C\n"
    "  --watch-dir DIR    the folder to watch (default /dev)\n"
    "  --stall-seconds S  end a port whose job shows no sign of life for S s (default 60)\n"
    "Options go before or after PACKAGE and the ports; --opt=VALUE is --opt VALUE; -- ends the\n"
    "options.\n"
    "\n"
    "Exit status: 0 every port updated; 1 a port failed, crashed or hung; 2 a bad command line;\n"
    "3 the package was refused; 130 stopped by Ctrl+C while a port was being updated.\n";

inline constexpr cli::Program kProgram{"ovrin-flash", kUsage};

// The options taken from `line`; a cli::UsageError says what is wrong with them.
FlashOptions ParseOptions(cli::CommandLine& line, const win::PortResolver& comResolver);

}  // namespace flash
