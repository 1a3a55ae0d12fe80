// Diagnostic strings of the updater. Each goes to standard error whole, in one write, unbuffered,
// exactly as given: no prefix, no added line break.
#pragma once

#include <functional>
#include <string_view>

namespace platform {

void OutputDebugStringA(const char* text);
// printf-style convenience for the formatted diagnostics.
void OutputDebugFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where the strings go instead of standard error, as a runtime gives it (runtime.h). Replacing it
// is safe while other threads write. A sink must not write debug strings itself.
using DebugSink = std::function<void(std::string_view)>;

}  // namespace platform
