// The command itself: one process per port, their events to the display, the verdict of a port
// whose process crashed or stopped showing signs of life, Ctrl+C, the watch for new adapters and
// the exit status.
#pragma once

#include <string>
#include <vector>

#include "app/flash/display.h"
#include "app/flash/port_job.h"
#include "platform/cli/command_line.h"

namespace flash {

// Exit statuses of ovrin-flash (README.md in this folder).
inline constexpr int kExitAllDone = 0;
inline constexpr int kExitPortsFailed = 1;
inline constexpr int kExitUsage = cli::kUsageStatus;
inline constexpr int kExitPackageRefused = 3;
inline constexpr int kExitInterrupted = 130;

struct SuperviseOptions {
  std::vector<std::string> ports;
  int retries = 0;
  bool watch = false;
  std::string watchFolder = "/dev";
  // A port's process that reports nothing for this long is ended as hung. The worker reports at
  // least every read period (5.5 s) and pauses at most about 10 s at the announce.
  int stallSeconds = 60;
};

// Runs every port (and, with watch, every adapter that appears) to its verdict; returns the exit
// status. The package is already loaded into this process's job record.
int Supervise(const SuperviseOptions& options, const LoadedImage& image,
              const win::PortResolver& comResolver, Display& display);

}  // namespace flash
