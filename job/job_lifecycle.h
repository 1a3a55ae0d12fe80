// The life of one job, written once: the hand-over from the Update command to the worker, the
// worker taking it up, the failure ends, the drop once the front end has gone, the completion's
// steps and the closing of the port. Front ends reach these through job::JobService; the loader
// and the worker call them directly.
#pragma once

#include <cstdint>
#include <functional>

#include "job/job_events.h"
#include "job/operator_surface.h"
#include "job/update_job.h"

namespace job {

// Hand-over, UI side: the port index, StartRequested (release), the progress timer, the progress
// range, Update disabled.
void StartJob(UpdateJob& job, int selection, OperatorSurface& surface,
              const std::function<void()>& startProgressTimer);

// Hand-over, worker side: waits, looking every 100 ms, until a job is handed over; takes it up
// (`state` Running) and returns the port index it was handed over with.
std::int32_t TakeJob(UpdateJob& job);

// Closes the job's port, if one is open, and leaves none. Either thread may call it.
void ClosePort(UpdateJob& job);

// A job that fails ends so, on whichever thread found the failure: `state` Idle, the operator
// told, and only once the message is dismissed, Update enabled again. The package stays loaded.
void EndJobWithFailure(UpdateJob& job, OperatorSurface& surface, const char* message);

// Once the front end has ended, closes any port the job holds, sets `state` Idle, tells `events`
// and returns true: the job is dropped where it stands. Worker thread.
bool DropJobIfFrontEndEnded(UpdateJob& job, JobEvents& events);

// Whether the completion pauses after its success message: the dialog's operator has dismissed a
// message box and the dialog stays still for 2 s; a front end that shows no box has nothing to
// pause for, and its port's verdict must not wait.
enum class CompletionPause { AfterMessage, None };

// The completion, UI side, in this order: `events` told, the progress timer stopped, the port
// closed, " Update Success\n", the 2-second pause (AfterMessage), Update and Browse enabled, the
// job Idle with no progress, the display at 0, the package file closed (`events` told) and no
// package loaded.
void CompleteJob(UpdateJob& job, OperatorSurface& surface, JobEvents& events,
                 const std::function<void()>& stopProgressTimer,
                 CompletionPause pause = CompletionPause::AfterMessage);

}  // namespace job
