/*
 * Moves the shared job record between the UI thread and the worker. StartJob publishes a job with
 * a release store of StartRequested, and TakeJob polls for it and marks it Running. The failure,
 * drop and completion paths each return the state to Idle. ClosePort closes the port handle, and
 * two threads calling it at once close it only once.
 */
#include "job/job_lifecycle.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "job/package_format.h"
#include "platform/win32_kernel.h"

namespace job {
namespace {

constexpr win::DWORD kJobPollMs = 100;
constexpr win::DWORD kCompletionPauseMs = 2000;

}  // namespace

void StartJob(UpdateJob& job, int selection, OperatorSurface& surface,
              const std::function<void()>& startProgressTimer) {
  job.portIndex = selection;
  const std::optional<PayloadRegion> region = FindPayload(job.header, job.entryId);
  // When no entry carries the job's id, the total is 0, which the progress tick treats as already
  // reached.
  job.payloadChars = region ? static_cast<std::uint32_t>(region->payloadChars) : 0;
  // Cleared before the release store, so a flag left true by an earlier job cannot let the first
  // tick complete this one.
  job.transferEnded.store(false, std::memory_order_relaxed);
  // The hand-over: every job field above is visible to the worker once it sees this.
  job.state.store(JobState::StartRequested, std::memory_order_release);
  startProgressTimer();
  const std::uint64_t length = job.packageFile.GetLength();
  // A file longer than the 32-bit range shows as the full 4294967295.
  surface.SetProgressRange(static_cast<std::uint32_t>(
      std::min<std::uint64_t>(length, std::numeric_limits<std::uint32_t>::max())));
  surface.EnableUpdateButton(false);
}

std::int32_t TakeJob(UpdateJob& job) {
  while (job.state.load(std::memory_order_acquire) != JobState::StartRequested) {
    win::Sleep(kJobPollMs);
  }
  const std::int32_t portIndex = job.portIndex;
  job.state.store(JobState::Running, std::memory_order_release);
  return portIndex;
}

void ClosePort(UpdateJob& job) {
  // The exchange leaves 0 behind and hands the old handle to one caller only, so concurrent closes
  // close it once.
  const win::HANDLE port = job.portHandle.exchange(0, std::memory_order_acq_rel);
  if (port != 0) win::CloseHandle(port);
}

void EndJobWithFailure(UpdateJob& job, OperatorSurface& surface, const char* message) {
  // Idle is set before the message, which blocks until dismissed, so the record is already free
  // while the box is up.
  job.state.store(JobState::Idle, std::memory_order_release);
  surface.ShowOperatorMessage(message);
  surface.EnableUpdateButton(true);
}

bool DropJobIfFrontEndEnded(UpdateJob& job, JobEvents& events) {
  if (!job.frontEndEnded.load(std::memory_order_acquire)) return false;
  ClosePort(job);
  job.state.store(JobState::Idle, std::memory_order_release);
  events.JobDropped();
  return true;
}

void CompleteJob(UpdateJob& job, OperatorSurface& surface, JobEvents& events,
                 const std::function<void()>& stopProgressTimer, CompletionPause pause) {
  events.JobCompleted();
  stopProgressTimer();
  ClosePort(job);
  surface.ShowOperatorMessage(kMsgUpdateSuccess);
  if (pause == CompletionPause::AfterMessage) win::Sleep(kCompletionPauseMs);
  surface.EnableUpdateButton(true);
  surface.EnableBrowseButton(true);
  job.state.store(JobState::Idle, std::memory_order_release);
  job.progressCount.store(0, std::memory_order_release);
  surface.SetPercentText("0");
  surface.SetProgressPosition(0);
  job.packageFile.Close();
  events.PackageClosed();
  job.packageLoaded = 0;
}

}  // namespace job
