// The worker driven the way the main dialog drives it, without the dialog: the job service started
// with one worker thread for the harness's life, packages built and loaded through its Update
// command, and its progress tick completing an update. What the worker asks
// of the operator surface and writes to the debug output is recorded per job.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "job/debug_text.h"
#include "job/job_service.h"
#include "job/update_job.h"
#include "platform/runtime.h"
#include "tests/support/event_log.h"
#include "tests/support/frames.h"
#include "tests/support/package_fixture.h"
#include "tests/support/recording_surface.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

class WorkerHarness {
 public:
  WorkerHarness();
  ~WorkerHarness();
  WorkerHarness(const WorkerHarness&) = delete;
  WorkerHarness& operator=(const WorkerHarness&) = delete;

  // The port list's item `portName` ("COM1") reaches the device at `path`.
  void MapPort(const std::string& portName, const std::string& path);
  // Every item of the port list reaches the port that the program's own resolver gives it: on
  // Windows the system's COM port of that number.
  void UseSystemPorts();
  // Writes a package of the kind named as ovrin-pkg names it ("keyboard") holding `image`; the
  // next Update loads it.
  void UsePackage(const std::string& kind, const Bytes& image);

  // The Update command with the port list at `selection`; returns once the worker has run its
  // whole cycle for it. Records the worker's surface calls and debug texts of that job alone.
  void RunUpdate(int selection);
  // The progress tick once the count has reached the total: the completion, which closes the
  // port and takes the job back to Idle with no package loaded.
  void Complete();

  job::UpdateJob& job() { return *job_; }
  std::vector<std::string> surfaceCalls() const;
  std::vector<std::string> texts() const;
  std::size_t CountText(const std::string& text) const;
  // What the latest job's events told, counted.
  testsupport::EventLog::Counts eventCounts() const { return log_.counts(); }
  // progressCount as it stood at each pass over a frame (every sending, and the end of the image)
  // in the latest job.
  std::vector<std::uint32_t> progressAtFramePasses() const;
  const Bytes& image() const { return image_; }

 private:
  void RunWorker();
  void StopWorker();
  void OnDebugText(std::string_view text);
  void InstallResolver();

  std::unique_ptr<job::UpdateJob> job_ = std::make_unique<job::UpdateJob>();
  // The debug texts are written from the job's events, as in the program.
  job::DebugTextWriter debugText_;
  testsupport::EventLog log_{*job_};
  job::JobEventsFanOut events_{&debugText_, &log_};
  job::JobService service_{*job_, events_,
                           [this](job::UpdateJob&, job::OperatorSurface&, job::JobEvents&) {
                             worker_ = std::thread([this] { RunWorker(); });
                             return true;
                           }};
  // The Update command's own calls, made on this thread; not recorded.
  RecordingSurface commandSurface_;
  TempDir folder_;
  std::string packagePath_;
  Bytes image_;
  std::map<std::string, std::string> ports_;
  bool systemPorts_ = false;
  mutable std::mutex mutex_;
  std::condition_variable cycleEnded_;
  std::uint64_t cyclesRun_ = 0;
  bool stopping_ = false;
  // The worker's calls on the operator surface, as the dialog takes them over from the worker
  // thread.
  RecordingSurface workerCalls_;
  std::vector<std::string> texts_;
  std::optional<platform::ScopedRuntime> runtime_;
  std::thread worker_;
};

// An image of frames with the given lengths L, each followed by L bytes of its own pattern.
Bytes FramesOfLengths(const std::vector<std::uint16_t>& lengths);

}  // namespace testsupport
