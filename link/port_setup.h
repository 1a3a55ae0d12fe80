// Making a job's port ready for the transfer: the port name, the open (or the reuse of a port that
// a failed job left open), the line settings and time-outs, the announce with the re-open that
// follows no answer, and the transfer speed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "job/job_events.h"
#include "job/operator_surface.h"
#include "job/update_job.h"
#include "platform/win32_types.h"

namespace devlink {

// "COM1" to "COM9", "\\.\COM10" and up; room for 9 characters and the terminating NUL.
using PortName = std::array<char, 10>;
PortName MakePortName(std::int32_t portIndex);

// Leaves job.portHandle open on `name` (the port list's `portIndex`), purged and at the transfer
// speed, and returns that speed in bit/s. None after an open failure, which it has reported to the
// operator (`state` Idle, no port), and once the front end has ended (the job dropped).
std::optional<win::DWORD> SetUpPort(job::UpdateJob& job, job::OperatorSurface& dialog,
                                    job::JobEvents& events, const PortName& name,
                                    std::int32_t portIndex);

}  // namespace devlink
