/*
 * Keeps the process's installed Runtime behind one mutex. InstallRuntime hands each part to the
 * file that uses it, then stores the whole. The With* helpers copy the current runtime with one
 * part replaced, and ScopedRuntime reinstalls the runtime it found when it ends.
 */
#include "platform/runtime.h"

#include <mutex>
#include <utility>

#include "platform/runtime_p.h"

namespace platform {
namespace {

std::mutex g_mutex;

Runtime& Installed() {
  // A function-local static is built on first use, whatever the order of static initialization.
  static Runtime runtime;
  return runtime;
}

}  // namespace

void InstallRuntime(Runtime runtime) {
  // Holding the lock across every setter and the store keeps two installs from mixing their parts.
  const std::lock_guard lock(g_mutex);
  win::detail::SetPortResolver(runtime.portResolver);
  detail::SetClockScale(runtime.clockScale);
  detail::SetDebugSink(runtime.debugSink);
  detail::SetSleepObserver(runtime.sleepObserver);
  win::detail::SetPortCustody(runtime.portCustody);
  Installed() = std::move(runtime);
}

Runtime CurrentRuntime() {
  const std::lock_guard lock(g_mutex);
  return Installed();
}

Runtime WithPortResolver(win::PortResolver resolver) {
  Runtime runtime = CurrentRuntime();
  runtime.portResolver = std::move(resolver);
  return runtime;
}

Runtime WithClockScale(std::uint32_t scale) {
  Runtime runtime = CurrentRuntime();
  runtime.clockScale = scale;
  return runtime;
}

Runtime WithDebugSink(DebugSink sink) {
  Runtime runtime = CurrentRuntime();
  runtime.debugSink = std::move(sink);
  return runtime;
}

Runtime WithPortCustody(win::PortCustody custody) {
  Runtime runtime = CurrentRuntime();
  runtime.portCustody = std::move(custody);
  return runtime;
}

ScopedRuntime::ScopedRuntime(Runtime runtime) : replaced_(CurrentRuntime()) {
  InstallRuntime(std::move(runtime));
}

ScopedRuntime::~ScopedRuntime() {
  InstallRuntime(std::move(replaced_));
}

}  // namespace platform
