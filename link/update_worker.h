// The worker thread: waits for a job, sets up the port, announces, and sends the image frame by
// frame, reporting through the operator surface and telling its steps to the job's events.
#pragma once

#include "job/job_events.h"
#include "job/operator_surface.h"
#include "job/update_job.h"

namespace devlink {

// The thread procedure. Never returns.
[[noreturn]] void UpdateWorker(job::UpdateJob& job, job::OperatorSurface& dialog,
                               job::JobEvents& events);

// One cycle of the worker: waits (polling every 100 ms) until `state` is StartRequested, then
// runs that job's setup and frame loop to its end. Tests drive the worker with it.
void RunJobCycle(job::UpdateJob& job, job::OperatorSurface& dialog, job::JobEvents& events);

}  // namespace devlink
