#include "app/flash/supervisor.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

#include "app/flash/port_device.h"
#include "app/flash/port_process.h"
#include "app/flash/port_watch.h"
#include "app/flash/reasons.h"
#include "link/protocol_timing.h"

namespace flash {
namespace {

// Time a port's process gets to stop after Ctrl+C, or to end after its verdict, before it is
// ended by force.
constexpr auto kStopPatience = std::chrono::seconds(5);

struct RunningPort {
  std::size_t index = 0;  // in the order the ports were started
  PortStatus status;
  PortTarget target;
  PortProcess process;
  std::uint64_t device = 0;  // the device it reaches, so that one device is not updated twice
  HeldPort held;             // the command's copy of the port the process holds
  Clock::time_point deadline;
  bool verdictIn = false;      // its final event has come; only its end is awaited
  bool appearedAgain = false;  // --watch: its name appeared again while it ran
  // Ended by force: as hung (no sign of life), or as interrupted (did not stop in time).
  std::optional<Verdict> killedAs;

  // Whether a new job may take the device: the verdict is in and the port given back.
  bool DeviceFree() const { return verdictIn && !held.Holding(); }
};

class Supervisor {
 public:
  Supervisor(const SuperviseOptions& options, const LoadedImage& image,
             const win::PortResolver& comResolver, Display& display, const Outputs& outputs,
             StopSignals& stops)
      : options_(options),
        image_(image),
        comResolver_(comResolver),
        display_(display),
        outputs_(outputs),
        stops_(stops),
        paths_{.root = options.root} {}

  int Run() {
    display_.RunStarted(RunInfo{.package = &image_,
                                .ports = options_.ports,
                                .watch = options_.watchGiven,
                                .retries = options_.retries,
                                .stallSeconds = options_.stallSeconds});
    if (!options_.watch.empty() && !StartWatching()) return kExitUsage;
    for (const std::string& port : options_.ports) Start(port);
    while (!running_.empty() || (watch_ && !stopping_)) WaitAndHandle();
    const int status = ExitStatus();
    display_.Summary(ports_, status);
    FlushOutputsToTheEnd();
    return status;
  }

 private:
  bool StartWatching() {
    selection_.emplace(options_.watch, paths_);
    std::vector<std::string> folders;
    for (const auto& folder : selection_->Folders()) folders.push_back(folder.string());
    watch_ = std::make_unique<PortWatch>(selection_->Folders());
    if (!watch_->Watching()) {
      std::fprintf(stderr, "ovrin-flash: cannot watch %s: %s\n", folders.front().c_str(),
                   std::strerror(errno));
      return false;
    }
    display_.Watching(folders);
    return true;
  }

  // What the command waits on, which a port's process lets go.
  std::vector<Waitable> CommandOwn() const {
    std::vector<Waitable> own{stops_.Ready()};
    if (watch_) own.push_back(watch_->Ready());
    for (const auto& port : running_) own.push_back(MessagesFrom(port->process));
    for (const OutputStream* out : outputs_.streams) own.push_back(out->Room());
    return own;
  }

  void Start(const std::string& port) {
    const Clock::time_point now = Clock::now();
    auto run = std::make_unique<RunningPort>();
    run->target = *TargetFor(port, comResolver_);
    run->status.port = port;
    run->status.device = run->target.devicePath;
    run->status.adapter = IdentifyAdapter(run->target.devicePath, paths_);
    run->status.frames = static_cast<std::uint32_t>(image_.frameOffsets.size());
    run->status.totalBytes = image_.imageBytes;
    run->status.started = now;
    run->device = LookAtPort(run->target.devicePath, options_.root).device;
    run->index = ports_.size();
    const std::optional<PortProcess> process =
        StartPortProcess(image_, run->target, options_.retries, CommandOwn());
    if (!process) {
      run->status.End(Verdict::Crashed,
                      "no process for the port: " + std::string(std::strerror(errno)),
                      Cause::Crashed, now);
      ports_.push_back(run->status);
      display_.PortEnded(run->status);
      return;
    }
    run->process = *process;
    run->status.pid = process->pid;
    run->deadline = now + std::chrono::seconds(options_.stallSeconds);
    ports_.push_back(run->status);
    display_.PortStarted(run->status);
    running_.push_back(std::move(run));
  }

  void WaitAndHandle() {
    std::vector<Waitable> watched{stops_.Ready()};
    if (watch_ && !stopping_) watched.push_back(watch_->Ready());
    const std::size_t firstPort = watched.size();
    for (const auto& port : running_) watched.push_back(MessagesFrom(port->process));
    AddOutputsWithQueues(watched);
    const std::vector<bool> ready = WaitForAny(watched, TimeoutMs());
    FlushOutputs();
    if (ready[0] && stops_.Take()) StopAll();
    // Ports started below have no entry yet; each entry's port is still at its index.
    std::vector<RunningPort*> ended;
    for (std::size_t i = firstPort; i < firstPort + running_.size(); ++i) {
      RunningPort& port = *running_[i - firstPort];
      if (ready[i] && TakeMessages(port)) ended.push_back(&port);
    }
    std::vector<std::string> appearedAgain;
    for (RunningPort* port : ended) {
      if (port->appearedAgain) appearedAgain.push_back(port->status.port);
      Reap(*port);
    }
    if (watch_ && !stopping_) {
      // A name that came back while its device was busy is taken up now that it is free.
      for (const std::string& port : appearedAgain) {
        if (std::filesystem::exists(TargetFor(port, comResolver_)->devicePath)) Appeared(port);
      }
      if (firstPort > 1 && ready[1]) StartAppeared();
    }
    EndStalled();
    display_.Refresh();
    FlushOutputs();
  }

  int TimeoutMs() const {
    const Clock::time_point now = Clock::now();
    int timeout = display_.RefreshDueMs();
    for (const auto& port : running_) {
      if (port->killedAs) continue;  // only its end is awaited
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(port->deadline - now).count();
      const int leftMs = static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
      timeout = timeout < 0 ? leftMs : std::min(timeout, leftMs);
    }
    return timeout;
  }

  void StopAll() {
    stopping_ = true;
    const Clock::time_point deadline = Clock::now() + kStopPatience;
    for (const auto& port : running_) {
      AskToStop(port->process);
      port->deadline = std::min(port->deadline, deadline);
    }
  }

  void StartAppeared() {
    for (const PortWatch::Appeared& appeared : watch_->TakeAppeared()) {
      if (const std::optional<std::string> port =
              selection_->PortFor(appeared.folder, appeared.name)) {
        Appeared(*port);
      }
    }
  }

  // A selected name appeared: it is updated, unless its device is being updated. The same name
  // coming again (a device swapped on that port) waits for the job before it; another name of a
  // device being updated (ttyUSB0 and its com<n> link) is not updated twice, and the display says
  // so.
  void Appeared(const std::string& port) {
    const PortLook look = LookAtPort(TargetFor(port, comResolver_)->devicePath, options_.root);
    if (look.kind != PortLook::Kind::Serial) {
      // Gone again already (a link made under a passing name), or something that is no port.
      display_.Skipped({.port = port,
                        .reason = look.kind == PortLook::Kind::Missing ? "gone" : "not-serial",
                        .other = look.what});
      return;
    }
    const std::uint64_t device = look.device;
    for (const auto& running : running_) {
      if (running->DeviceFree() || running->device != device) continue;
      if (PortName(running->status.port) == PortName(port)) {
        running->appearedAgain = true;
      } else {
        display_.Skipped({.port = port, .reason = "same-device", .other = running->status.port});
      }
      return;
    }
    Start(port);
  }

  // Takes in what the port's process sent; true once it has closed its end.
  bool TakeMessages(RunningPort& port) {
    bool ended = false;
    for (PortMessage& message : ReadPortMessages(port.process, ended)) {
      if (auto* event = std::get_if<PortEvent>(&message)) {
        Apply(port, *event);
      } else if (auto* taken = std::get_if<PortTaken>(&message)) {
        port.held.Take(*taken);
      } else {
        port.held.Release();
      }
    }
    return ended;
  }

  void Apply(RunningPort& port, const PortEvent& event) {
    if (port.verdictIn) return;  // after the verdict, nothing counts
    const Clock::time_point now = Clock::now();
    port.status.Apply(event, now);
    if (event.cause == Cause::OpenFailed) {
      port.status.reason = PortOpenReason(port.target.devicePath, event.osError);
    }
    if (!stopping_) port.deadline = now + std::chrono::seconds(options_.stallSeconds);
    if (IsFinal(event.kind)) {
      EndPort(port);
    } else {
      display_.PortEvent(port.status, event);
    }
  }

  // The port's verdict, told as soon as it is known: its process still has to end.
  void EndPort(RunningPort& port) {
    port.verdictIn = true;
    port.deadline = Clock::now() + kStopPatience;
    ports_[port.index] = port.status;
    display_.PortEnded(port.status);
  }

  // The port's process has ended (or closed its channel, which it does only by ending).
  void Reap(RunningPort& port) {
    const PortProcessEnd end = AwaitEnd(port.process);
    // Ended while holding the port: left as it was found.
    port.held.GiveBack();
    if (!port.verdictIn) {
      const auto [verdict, cause] = VerdictWithout(port, end);
      port.status.End(verdict, WhyWithout(port, end), cause, Clock::now());
      EndPort(port);
    }
    std::erase_if(running_, [&](const auto& run) { return run.get() == &port; });
  }

  // The verdict of a port whose process ended before telling one.
  std::pair<Verdict, Cause> VerdictWithout(const RunningPort& port,
                                           const PortProcessEnd& end) const {
    if (port.killedAs == Verdict::Hung) return {Verdict::Hung, Cause::Hung};
    if (port.killedAs == Verdict::Interrupted || (stopping_ && end.stoppedAsAsked)) {
      return {Verdict::Interrupted, Cause::Interrupted};
    }
    return {Verdict::Crashed, Cause::Crashed};
  }

  std::string WhyWithout(const RunningPort& port, const PortProcessEnd& end) const {
    if (port.killedAs == Verdict::Interrupted) {
      return "the port's process did not stop in time and was ended";
    }
    if (port.killedAs == Verdict::Hung) {
      return "no sign of the port's job for " + std::to_string(options_.stallSeconds) +
             " s; its process was ended";
    }
    return "the port's process " + end.how +
           (end.how.starts_with("ended with") ? " before a verdict" : "");
  }

  void EndStalled() {
    const Clock::time_point now = Clock::now();
    for (const auto& port : running_) {
      if (port->killedAs || now < port->deadline) continue;
      EndByForce(port->process);
      port->killedAs = stopping_ ? Verdict::Interrupted : Verdict::Hung;
    }
  }

  // The outputs that hold what their readers have not taken yet, to wait for room in.
  void AddOutputsWithQueues(std::vector<Waitable>& watched) const {
    for (const OutputStream* out : outputs_.streams) {
      if (out->Queued() > 0 && out->LostWith() == 0) watched.push_back(out->Room());
    }
  }

  void FlushOutputs() {
    for (OutputStream* out : outputs_.streams) {
      out->Flush();
      if (out->LostWith() != 0 && noted_.insert(out).second) NoteLost(*out);
    }
  }

  // An output whose reader has gone: the run goes on, and says so where it still can.
  void NoteLost(const OutputStream& out) {
    std::fprintf(stderr, "ovrin-flash: %s: %s; the ports go on to their verdicts\n",
                 out.Name().c_str(), std::strerror(out.LostWith()));
    display_.OutputLost(out.Name(), out.LostWith());
  }

  // Once every port has its verdict: what the readers have not taken yet is written as they take
  // it, until a stop signal says not to wait. After a stop, what they do not take at once is
  // dropped: the command was asked to end.
  void FlushOutputsToTheEnd() {
    for (;;) {
      if (stopping_) return FlushOutputs();
      FlushOutputs();
      std::vector<Waitable> watched{stops_.Ready()};
      AddOutputsWithQueues(watched);
      if (watched.size() == 1) return;
      if (WaitForAny(watched, -1)[0] && stops_.Take()) return;
    }
  }

  int ExitStatus() const {
    const auto count = [&](Verdict verdict) {
      return std::count_if(ports_.begin(), ports_.end(),
                           [&](const PortStatus& port) { return port.verdict == verdict; });
    };
    if (count(Verdict::Interrupted) > 0) return kExitInterrupted;
    return count(Verdict::Done) == static_cast<std::ptrdiff_t>(ports_.size()) ? kExitAllDone
                                                                              : kExitPortsFailed;
  }

  const SuperviseOptions& options_;
  const LoadedImage& image_;
  const win::PortResolver& comResolver_;
  Display& display_;
  const Outputs& outputs_;
  StopSignals& stops_;
  const comports::SystemPaths paths_;
  std::optional<WatchSelection> selection_;
  std::unique_ptr<PortWatch> watch_;
  std::vector<std::unique_ptr<RunningPort>> running_;
  std::vector<PortStatus> ports_;  // every port started, in that order; final once it has ended
  std::set<const OutputStream*> noted_;  // outputs whose loss has been told
  bool stopping_ = false;
};

}  // namespace

int LeastStallSeconds() {
  constexpr double kMillisPerSecond = 1000.0;
  return static_cast<int>(std::ceil(devlink::kLongestQuietStretchMs / kMillisPerSecond)) + 1;
}

int Supervise(const SuperviseOptions& options, const LoadedImage& image,
              const win::PortResolver& comResolver, Display& display, const Outputs& outputs,
              StopSignals& stops) {
  return Supervisor(options, image, comResolver, display, outputs, stops).Run();
}

}  // namespace flash
