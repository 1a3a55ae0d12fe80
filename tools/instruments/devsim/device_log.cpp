#include "tools/instruments/devsim/device_log.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>

namespace devsim {
namespace {

constexpr double kNanosPerMs = 1e6;

const Nanos kStartedAt = Now();

}  // namespace

Nanos Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Log(const char* format, ...) {
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(line, sizeof line - 32, format, arguments);
  va_end(arguments);
  if (length < 0) return;
  std::size_t used = std::min(static_cast<std::size_t>(length), sizeof line - 33);
  const double ms = static_cast<double>(Now() - kStartedAt) / kNanosPerMs;
  const int tail = std::snprintf(line + used, sizeof line - used, " t=%.3f\n", ms);
  if (tail > 0) used += static_cast<std::size_t>(tail);
  // The line goes out whole, in one write: standard error is unbuffered on Linux; Windows' C
  // library holds it back when it is a file or a pipe, hence the flush.
  std::fwrite(line, 1, used, stderr);
  std::fflush(stderr);
}

}  // namespace devsim
