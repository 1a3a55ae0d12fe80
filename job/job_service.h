// The update job as a front end drives it: the dialog of ovrin-update, or a command line that runs
// one job per process. It owns the plumbing between the front end and the worker thread (the two
// events, the worker started once) and runs the job's life in the order it has to happen.
//
// A program's entry composes it, once, over the process's job record:
//
//   // The composition root names the worker's body (devlink::UpdateWorker), so job/ needs no
//   // link/; `events` hears of every step of the job, from the worker's thread too.
//   job::JobService service(job::TheUpdateJob(), events,
//       [](job::UpdateJob& job, job::OperatorSurface& surface, job::JobEvents& events) {
//         return job::StartDetachedWorker(devlink::UpdateWorker, job, surface, events);
//       });
//
// and the front end drives it, on its UI thread (or its only thread):
//
//   service.Start(workerSurface);  // `workerSurface`: what the worker reports through
//   service.RunUpdateCommand(path, portSelection, surface, startTicking);  // Update
//   // Then once a second, until a tick completes the job (stopTicking runs inside it):
//   const job::Progress progress = service.Tick(surface, stopTicking);
//   // progress.count against progress.total; progress.completed once the job is done.
//   service.ClosePort();  // the close request, before the front end goes
//   service.End();        // the front end has gone: the worker drops what it is doing
//
// The worker is never stopped: whatever it holds (the job, the surface, the events) must outlive
// it, so a program that starts it keeps them, and the service, for the life of the process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "job/job_events.h"
#include "job/job_lifecycle.h"
#include "job/operator_surface.h"
#include "job/update_job.h"

namespace job {

// The worker thread's body; it never returns.
using WorkerEntry =
    std::function<void(UpdateJob& job, OperatorSurface& surface, JobEvents& events)>;
// Starts the worker thread with `surface` and `events`; false when it cannot be started.
using WorkerStarter =
    std::function<bool(UpdateJob& job, OperatorSurface& surface, JobEvents& events)>;

// Runs `entry` on a thread of its own, detached: it lives as long as the process.
bool StartDetachedWorker(const WorkerEntry& entry, UpdateJob& job, OperatorSurface& surface,
                         JobEvents& events);

// The Update command over `job`: loads the package at `path` unless one is loaded, then hands the
// job to the worker with the port list's `selection` (-1: none); `startTicking` starts (or
// restarts) the one-second progress ticks.
void RunUpdateCommand(UpdateJob& job, const std::string& path, int selection,
                      OperatorSurface& surface, JobEvents& events,
                      const std::function<void()>& startTicking);

// What one progress tick saw.
struct Progress {
  std::uint32_t count = 0;  // payload characters accounted as delivered
  std::uint32_t total = 0;  // the count that completes the job
  bool completed = false;   // this tick completed the job
};

class JobService {
 public:
  // `events` hears of every step of the job's life; `startWorker` starts the worker, once. The
  // completion pauses after its success message as the dialog's does, unless `completionPause`
  // says a front end without message boxes runs it (ovrin-flash's port processes).
  JobService(UpdateJob& job, JobEvents& events, WorkerStarter startWorker,
             CompletionPause completionPause = CompletionPause::AfterMessage)
      : job_(job),
        events_(events),
        startWorker_(std::move(startWorker)),
        completionPause_(completionPause) {}
  // Closes the events it made.
  ~JobService();
  JobService(const JobService&) = delete;
  JobService& operator=(const JobService&) = delete;

  // The events (made once), `state` Idle, no package loaded, the front end live; then the worker,
  // started with `workerSurface` the first time only. False when the events or the worker could
  // not be made; the front end then offers no Update.
  bool Start(OperatorSurface& workerSurface);

  // The Update command over the service's job (job::RunUpdateCommand).
  void RunUpdateCommand(const std::string& path, int selection, OperatorSurface& surface,
                        const std::function<void()>& startTicking);

  // The hand-over alone (job::StartJob), for a front end that loaded the package before the
  // service started: ovrin-flash loads it once and then runs a process per port.
  void HandOver(int selection, OperatorSurface& surface, const std::function<void()>& startTicking);

  // One progress tick: the count and the percentage shown through `surface`; once the count has
  // reached the total and the worker is out of its frame loop, the completion's steps, of which
  // `stopTicking` is the second.
  Progress Tick(OperatorSurface& surface, const std::function<void()>& stopTicking);

  // The close request: the job's port closed, if one is open.
  void ClosePort();

  // The front end has ended: the worker opens no port and sends nothing more.
  void End();

  UpdateJob& job() { return job_; }

 private:
  UpdateJob& job_;
  JobEvents& events_;
  const WorkerStarter startWorker_;
  const CompletionPause completionPause_;
  bool workerStarted_ = false;
};

}  // namespace job
