/*
 * Creates the two overlapped events, starts the worker once, and turns the front end's commands
 * into lifecycle calls over one job record. Start resets the record and must run before any
 * Update. RunUpdateCommand loads the package only when none is loaded, then hands the job over.
 * Tick, called once a second, shows progress and runs the completion once the worker has finished.
 * End marks the front end as gone, so the worker drops its job.
 */
#include "job/job_service.h"

#include <string>
#include <system_error>
#include <thread>

#include "job/job_lifecycle.h"
#include "job/package_loader.h"
#include "platform/win32_kernel.h"

namespace job {
namespace {

// A fresh unsignalled event for the record, once: the worker may hold the one made for an
// earlier front end.
bool PrepareOverlapped(win::OVERLAPPED& overlapped) {
  overlapped.Offset = 0;
  overlapped.OffsetHigh = 0;
  if (overlapped.hEvent == 0) {
    // Manual-reset and initially unsignalled; an existing event is kept, so a repeated Start
    // reuses it.
    overlapped.hEvent = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
  }
  return overlapped.hEvent != 0;
}

void ReleaseEvent(win::OVERLAPPED& overlapped) {
  if (overlapped.hEvent != 0) win::CloseHandle(overlapped.hEvent);
  overlapped.hEvent = 0;
}

// Percentage of `total` that `count` is, capped at 100; nothing to send counts as all sent.
std::string PercentText(std::uint32_t count, std::uint32_t total) {
  // Computed in 64 bits so that count*100 cannot overflow: a count of 150 out of a total of 400
  // gives 37, truncated; a total of 0 gives 100.
  const std::uint64_t percent = total == 0 ? 100 : std::uint64_t{count} * 100 / total;
  return std::to_string(percent > 100 ? 100 : percent);
}

}  // namespace

bool StartDetachedWorker(const WorkerEntry& entry, UpdateJob& job, OperatorSurface& surface,
                         JobEvents& events) {
  try {
    // The entry is copied into the thread, while the job, surface and events are referenced, so
    // they must outlive it. A thread that cannot be created throws std::system_error, which is
    // reported here as false.
    std::thread([entry, &job, &surface, &events] { entry(job, surface, events); }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

JobService::~JobService() {
  ReleaseEvent(job_.readOverlapped);
  ReleaseEvent(job_.writeOverlapped);
}

bool JobService::Start(OperatorSurface& workerSurface) {
  const bool eventsReady =
      PrepareOverlapped(job_.readOverlapped) && PrepareOverlapped(job_.writeOverlapped);
  job_.state.store(JobState::Idle, std::memory_order_release);
  job_.packageLoaded = 0;
  job_.frontEndEnded.store(false, std::memory_order_release);
  if (!eventsReady) return false;
  // Latched once true, so a second Start never starts a second worker; after a failed start, the
  // next Start tries again.
  if (!workerStarted_) workerStarted_ = startWorker_(job_, workerSurface, events_);
  return workerStarted_;
}

void RunUpdateCommand(UpdateJob& job, const std::string& path, int selection,
                      OperatorSurface& surface, JobEvents& events,
                      const std::function<void()>& startTicking) {
  // Only Refused stops the command; every other load result goes on to the hand-over.
  if (job.packageLoaded == 0 && LoadPackage(job, path, surface, events) == LoadResult::Refused) {
    return;
  }
  StartJob(job, selection, surface, startTicking);
}

void JobService::RunUpdateCommand(const std::string& path, int selection, OperatorSurface& surface,
                                  const std::function<void()>& startTicking) {
  job::RunUpdateCommand(job_, path, selection, surface, events_, startTicking);
}

void JobService::HandOver(int selection, OperatorSurface& surface,
                          const std::function<void()>& startTicking) {
  StartJob(job_, selection, surface, startTicking);
}

Progress JobService::Tick(OperatorSurface& surface, const std::function<void()>& stopTicking) {
  Progress progress{.count = job_.progressCount.load(std::memory_order_acquire),
                    .total = job_.payloadChars};
  surface.SetProgressPosition(progress.count);
  surface.SetPercentText(PercentText(progress.count, progress.total).c_str());
  // The worker must be out of the frame loop before the port is closed and the job reset.
  progress.completed =
      progress.count >= progress.total && job_.transferEnded.load(std::memory_order_acquire);
  if (progress.completed) CompleteJob(job_, surface, events_, stopTicking, completionPause_);
  return progress;
}

void JobService::ClosePort() {
  job::ClosePort(job_);
}

void JobService::End() {
  job_.frontEndEnded.store(true, std::memory_order_release);
}

}  // namespace job
