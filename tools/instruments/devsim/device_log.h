// The simulator's clock and its log: one whole line per event on standard error.
#pragma once

#include "tools/instruments/devsim/line_pacer.h"

namespace devsim {

// Now on the monotonic clock.
Nanos Now();

// Writes one line on standard error: the text, then " t=" and the milliseconds since start.
// (printf's checks as the system's C library knows them: sizes go as %llu.)
__attribute__((format(printf, 1, 2))) void Log(const char* format, ...);

}  // namespace devsim
