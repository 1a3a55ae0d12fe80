// The displays for people: plain lines when the output is a file or a pipe, nothing but the
// failures with --quiet, and the summary table both end with; the live lines of a terminal are
// in terminal_display.h.
#pragma once

#include "app/flash/display.h"
#include "app/flash/output_stream.h"

namespace flash {

// What the port is doing, in words: "sending frame 12 of 200", "failed: No Respond / Please
// Retry Again".
std::string StateText(const PortStatus& port);
// "51.2 kB/s"
std::string SpeedText(double bytesPerSecond);
// The table that ends a run: port, time, bytes, resends and verdict, and the count.
std::string SummaryText(const std::vector<PortStatus>& ports, int exitStatus);
// "watching /dev, /dev/serial/by-path for adapters; Ctrl+C ends"
std::string WatchingText(const std::vector<std::string>& folders);

std::unique_ptr<Display> MakePlainDisplay(OutputStream& out);
// Nothing on `out`; a port that does not end done is named on standard error.
std::unique_ptr<Display> MakeQuietDisplay();

}  // namespace flash
