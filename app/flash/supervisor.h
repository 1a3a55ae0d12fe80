// The command itself: one process per port, their events to the display, the verdict of a port
// whose process crashed or stopped making progress, Ctrl+C, the watch for new adapters, the
// outputs kept flowing whatever their readers do, and the exit status.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/flash/display.h"
#include "app/flash/output_stream.h"
#include "app/flash/port_job.h"
#include "app/flash/stop_signals.h"
#include "app/flash/watch_selection.h"
#include "platform/cli/command_line.h"

namespace flash {

// Exit statuses of ovrin-flash (README.md in this folder).
inline constexpr int kExitAllDone = 0;
inline constexpr int kExitPortsFailed = 1;
inline constexpr int kExitUsage = cli::kUsageStatus;
inline constexpr int kExitPackageRefused = 3;
inline constexpr int kExitInterrupted = 130;

// The least --stall-seconds: a job that goes well is quiet for up to the protocol's longest quiet
// stretch (the Keyboard's pause, the announce's reply window and the pause before the re-open),
// and one second more allows for a busy machine.
int LeastStallSeconds();

struct SuperviseOptions {
  std::vector<std::string> ports;
  int retries = 0;
  std::vector<std::string> watchGiven;  // --watch values as given
  std::vector<WatchItem> watch;         // what they select
  // /dev and /sys are taken from under it, for COM names, --watch and the adapters' identities.
  std::filesystem::path root = "/";
  // A port's process that reports nothing for this long is ended as hung.
  int stallSeconds = 60;
};

// Everything the command writes to, so that it keeps them flowing.
struct Outputs {
  std::vector<OutputStream*> streams;
};

// Runs every port (and, with watch, every selected adapter that appears) to its verdict; returns
// the exit status. The package is already loaded into this process's job record.
int Supervise(const SuperviseOptions& options, const LoadedImage& image,
              const win::PortResolver& comResolver, Display& display, const Outputs& outputs,
              StopSignals& stops);

}  // namespace flash
