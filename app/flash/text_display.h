// The displays for people: live lines on a terminal, plain lines when the output is a file or a
// pipe, and the summary table both end with.
#pragma once

#include "app/flash/display.h"

namespace flash {

// What the port is doing, in words: "sending frame 12 of 200", "failed: No Respond / Please
// Retry Again".
std::string StateText(const PortStatus& port);
// "51.2 kB/s"
std::string SpeedText(double bytesPerSecond);

std::unique_ptr<Display> MakePlainDisplay(std::FILE* out);
std::unique_ptr<Display> MakeTerminalDisplay(std::FILE* out);

}  // namespace flash
