// Inside of the platform layer: the parts of a Runtime, each kept by the file that uses it, and set
// only through InstallRuntime.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/serial.h"

namespace platform::detail {

void SetClockScale(std::uint32_t scale);
void SetSleepObserver(SleepObserver observer);
// Once it returns, no thread is still inside the sink it replaced.
void SetDebugSink(DebugSink sink);

}  // namespace platform::detail

namespace win::detail {

void SetPortResolver(PortResolver resolver);
void SetPortCustody(PortCustody custody);
// The custody installed now (a copy: call it without holding anything).
PortCustody CurrentPortCustody();

}  // namespace win::detail
