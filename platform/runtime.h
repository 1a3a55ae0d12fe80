// What a program's composition root gives the core's platform layer: where COM names lead, how
// fast the clock runs, where the debug strings go and who hears of each pause. The updater and the
// demo install theirs once, at their entry, before the worker starts; tests, benchmarks and
// ovrin-pkg's inspector install theirs for a scope.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/serial.h"

namespace platform {

struct Runtime {
  win::PortResolver portResolver = win::DefaultPortResolver;
  // N makes the clock run N times faster than real time, so that unit tests run the protocol's
  // pauses and time-outs compressed. The program's clock is the real one.
  std::uint32_t clockScale = 1;
  // Receives every debug string; empty: standard error.
  DebugSink debugSink;
  // Called with the duration of every pause, on the pausing thread; empty: nobody.
  SleepObserver sleepObserver;
  // Told of every serial device taken and given back, from the thread that opens or closes it;
  // empty: nobody.
  win::PortCustody portCustody;
};

// Installs `runtime` for the whole process. Safe while other threads run: each part takes effect
// at its next use, and a sink or observer replaced is no longer being called once this returns.
void InstallRuntime(Runtime runtime);
// The runtime installed now, and the same with one part replaced, for a scope that changes one
// part only.
Runtime CurrentRuntime();
Runtime WithPortResolver(win::PortResolver resolver);
Runtime WithClockScale(std::uint32_t scale);
Runtime WithDebugSink(DebugSink sink);
Runtime WithPortCustody(win::PortCustody custody);

// Installs a runtime for the life of the scope and puts back the one it replaced.
class ScopedRuntime {
 public:
  explicit ScopedRuntime(Runtime runtime);
  ~ScopedRuntime();
  ScopedRuntime(const ScopedRuntime&) = delete;
  ScopedRuntime& operator=(const ScopedRuntime&) = delete;

 private:
  Runtime replaced_;
};

}  // namespace platform
