/*
 * Drives the job service's worker on a thread that the service's start callback creates, looping
 * RunJobCycle until stopped. Each cycle's end bumps cyclesRun_ and notifies cycleEnded_, which
 * RunUpdate waits on; only the worker thread's debug texts are kept.
 */
#include "tests/support/worker_harness.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <thread>

#include "link/update_worker.h"
#include "platform/win32_kernel.h"
#include "tests/support/frames.h"
#include "tools/pkg/package_maker.h"

namespace testsupport {
namespace {

// Set on the worker thread only, so OnDebugText drops debug output from the test's own thread.
thread_local bool t_isWorker = false;

// No test maps it: a job handed over on it ends the worker's cycle at the open.
constexpr int kUnmappedSelection = 15;

}  // namespace

WorkerHarness::WorkerHarness() {
  runtime_.emplace(platform::WithDebugSink([this](std::string_view text) { OnDebugText(text); }));
  InstallResolver();
  service_.Start(workerCalls_);
}

WorkerHarness::~WorkerHarness() {
  StopWorker();
  service_.ClosePort();
  job_->packageFile.Close();
  // Reset last, once the worker has stopped and the port and package file are closed.
  runtime_.reset();
}

// The worker's loop, as the dialog's worker thread runs it, ended between two cycles.
void WorkerHarness::RunWorker() {
  t_isWorker = true;
  for (;;) {
    devlink::RunJobCycle(*job_, workerCalls_, events_);
    // stopping_ is read only after a cycle ends, so StopWorker must also start a cycle for the
    // loop to see it.
    std::lock_guard lock(mutex_);
    ++cyclesRun_;
    cycleEnded_.notify_all();
    if (stopping_) return;
  }
}

void WorkerHarness::StopWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // A job on a port no test maps ends that cycle at the open, so the worker reaches the stopping_
  // check; the release store publishes portIndex before the state.
  job_->portIndex = kUnmappedSelection;
  job_->state.store(job::JobState::StartRequested, std::memory_order_release);
  worker_.join();
}

void WorkerHarness::MapPort(const std::string& portName, const std::string& path) {
  ports_[portName] = path;
  InstallResolver();
}

void WorkerHarness::UseSystemPorts() {
  systemPorts_ = true;
  InstallResolver();
}

// Installed between jobs only: the worker reads it after a hand-over, which orders the two.
void WorkerHarness::InstallResolver() {
  if (systemPorts_)
    return platform::InstallRuntime(platform::WithPortResolver(win::DefaultPortResolver));
  // The map is copied into the resolver, so each MapPort must reinstall it.
  platform::InstallRuntime(platform::WithPortResolver([ports = ports_](std::string_view name) {
    const auto port = ports.find(std::string(name));
    return port == ports.end() ? std::string() : port->second;
  }));
}

void WorkerHarness::UsePackage(const std::string& kind, const Bytes& image) {
  pkg::MakeOptions options;
  options.kind = pkg::FindPackageKind(kind);
  if (options.kind == nullptr) throw std::invalid_argument("no package kind " + kind);
  image_ = image;
  packagePath_ = folder_.Write("update.pkg", pkg::BuildPackage(options, image));
}

void WorkerHarness::RunUpdate(int selection) {
  std::unique_lock lock(mutex_);
  workerCalls_.Clear();
  texts_.clear();
  // The count before the command; the wait below returns once a later cycle has ended.
  const std::uint64_t cycle = cyclesRun_;
  lock.unlock();
  log_.Clear();
  commandSurface_.Clear();
  service_.RunUpdateCommand(packagePath_, selection, commandSurface_, [] {});
  // With no package loaded no cycle runs, so waiting here would never return.
  if (job_->packageLoaded == 0) return;  // refused: nothing was handed over
  lock.lock();
  cycleEnded_.wait(lock, [&] { return cyclesRun_ > cycle; });
}

void WorkerHarness::Complete() {
  service_.Tick(commandSurface_, [] {});
}

std::vector<std::string> WorkerHarness::surfaceCalls() const {
  return workerCalls_.calls();
}

std::vector<std::string> WorkerHarness::texts() const {
  std::lock_guard lock(mutex_);
  return texts_;
}

std::size_t WorkerHarness::CountText(const std::string& text) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count(texts_.begin(), texts_.end(), text));
}

std::vector<std::uint32_t> WorkerHarness::progressAtFramePasses() const {
  return log_.ProgressAtFramePasses();
}

void WorkerHarness::OnDebugText(std::string_view text) {
  if (!t_isWorker) return;
  std::lock_guard lock(mutex_);
  texts_.emplace_back(text);
}

Bytes FramesOfLengths(const std::vector<std::uint16_t>& lengths) {
  std::vector<Bytes> frames;
  std::uint8_t seed = 1;
  // seed is a uint8_t: seeds run 1 to 255, then 0, so the 257th frame gets seed 1 again.
  for (const std::uint16_t length : lengths) frames.push_back(MakeFrame(length, seed++));
  return Join(frames);
}

}  // namespace testsupport
