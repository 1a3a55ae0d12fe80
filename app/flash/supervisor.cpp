#include "app/flash/supervisor.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/flash/port_process.h"
#include "app/flash/port_watch.h"

namespace flash {
namespace {

// Time a port's process gets to stop after Ctrl+C before it is ended by force.
constexpr auto kStopPatience = std::chrono::seconds(5);

struct RunningPort {
  std::size_t index = 0;  // in the order the ports were started
  PortStatus status;
  PortProcess process;
  std::string device;   // the device it reaches, so that one adapter is not updated twice at once
  std::string pending;  // bytes of an event line not yet whole
  Clock::time_point deadline;
  // Ended by force: as hung (no sign of life), or as interrupted (did not stop in time).
  std::optional<Verdict> killedAs;
};

class Supervisor {
 public:
  Supervisor(const SuperviseOptions& options, const LoadedImage& image,
             const win::PortResolver& comResolver, Display& display)
      : options_(options), image_(image), comResolver_(comResolver), display_(display) {}

  int Run() {
    stopFd_ = StopRequests();
    if (options_.watch && !StartWatching()) return kExitUsage;
    for (const std::string& port : options_.ports) Start(port);
    while (!running_.empty() || (options_.watch && !stopping_)) WaitAndHandle();
    close(stopFd_);
    const int status = ExitStatus();
    display_.Summary(ports_, status);
    return status;
  }

 private:
  // Ctrl+C (and SIGTERM) as a descriptor; the ports' processes inherit the mask and make their
  // own.
  static int StopRequests() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    return signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
  }

  bool StartWatching() {
    watch_ = std::make_unique<PortWatch>(options_.watchFolder);
    if (!watch_->Watching()) {
      std::fprintf(stderr, "ovrin-flash: cannot watch %s: %s\n", options_.watchFolder.c_str(),
                   std::strerror(errno));
      return false;
    }
    display_.Watching(options_.watchFolder);
    return true;
  }

  std::vector<int> CommandFds() const {
    std::vector<int> fds{stopFd_};
    if (watch_) fds.push_back(watch_->Fd());
    for (const auto& port : running_) fds.push_back(port->process.eventFd);
    return fds;
  }

  void Start(const std::string& port) {
    const Clock::time_point now = Clock::now();
    auto run = std::make_unique<RunningPort>();
    run->status.port = port;
    run->status.frames = static_cast<std::uint32_t>(image_.frameOffsets.size());
    run->status.totalBytes = image_.imageBytes;
    run->status.started = now;
    run->device = DeviceOf(port);
    const std::optional<PortTarget> target = TargetFor(port, comResolver_);
    const std::optional<PortProcess> process =
        target ? StartPortProcess(image_, *target, options_.retries, CommandFds()) : std::nullopt;
    if (!process) {
      run->status.End(Verdict::Failed,
                      "no process for the port: " + std::string(std::strerror(errno)), now);
      display_.PortEnded(run->status);
      ports_.push_back(run->status);
      return;
    }
    run->process = *process;
    run->status.pid = process->pid;
    run->deadline = now + std::chrono::seconds(options_.stallSeconds);
    display_.PortStarted(run->status);
    run->index = ports_.size();
    ports_.push_back(run->status);
    running_.push_back(std::move(run));
  }

  std::string DeviceOf(const std::string& port) const {
    std::error_code error;
    const std::string path = port.starts_with("/") ? port : comResolver_(PortName(port));
    const auto device = std::filesystem::canonical(path, error);
    return error ? path : device.string();
  }

  void WaitAndHandle() {
    std::vector<pollfd> watched{{stopFd_, POLLIN, 0}};
    if (watch_ && !stopping_) watched.push_back({watch_->Fd(), POLLIN, 0});
    const std::size_t firstPort = watched.size();
    for (const auto& port : running_) watched.push_back({port->process.eventFd, POLLIN, 0});
    poll(watched.data(), watched.size(), TimeoutMs());
    if (watched[0].revents != 0) StopAll();
    if (firstPort > 1 && watched[1].revents != 0 && !stopping_) StartAppeared();
    // Ports started above have no entry yet; each entry's port is still at its index.
    std::vector<RunningPort*> finished;
    for (std::size_t i = firstPort; i < watched.size(); ++i) {
      RunningPort& port = *running_[i - firstPort];
      if (watched[i].revents != 0 && !ReadEvents(port)) finished.push_back(&port);
    }
    for (RunningPort* port : finished) Reap(*port);
    EndStalled();
    display_.Refresh();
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
    signalfd_siginfo info;
    while (read(stopFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    stopping_ = true;
    const Clock::time_point deadline = Clock::now() + kStopPatience;
    for (const auto& port : running_) {
      kill(port->process.pid, SIGTERM);
      port->deadline = std::min(port->deadline, deadline);
    }
  }

  void StartAppeared() {
    for (const std::string& path : watch_->TakeAppeared()) {
      const std::string device = DeviceOf(path);
      const bool busy = std::any_of(running_.begin(), running_.end(),
                                    [&](const auto& port) { return port->device == device; });
      if (!busy) Start(path);
    }
  }

  // Takes in what the port's process wrote; false once it has closed its end.
  bool ReadEvents(RunningPort& port) {
    char buffer[4096];
    for (;;) {
      const ssize_t length = read(port.process.eventFd, buffer, sizeof buffer);
      if (length == 0) return false;
      if (length < 0) return errno == EAGAIN || errno == EINTR;
      port.pending.append(buffer, static_cast<std::size_t>(length));
      std::size_t end;
      while ((end = port.pending.find('\n')) != std::string::npos) {
        if (const auto event = DecodePortEvent(std::string_view(port.pending).substr(0, end))) {
          Apply(port, *event);
        }
        port.pending.erase(0, end + 1);
      }
    }
  }

  void Apply(RunningPort& port, const PortEvent& event) {
    if (port.status.verdict != Verdict::Running) return;  // after the verdict, nothing counts
    const Clock::time_point now = Clock::now();
    port.status.Apply(event, now);
    if (!stopping_) port.deadline = now + std::chrono::seconds(options_.stallSeconds);
    display_.PortEvent(port.status, event);
  }

  // The port's process has ended (or closed its pipe, which it does only by ending).
  void Reap(RunningPort& port) {
    int status = 0;
    while (waitpid(port.process.pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(port.process.eventFd);
    if (port.status.verdict == Verdict::Running) {
      port.status.End(VerdictWithout(port, status), CauseWithout(port, status), Clock::now());
    }
    display_.PortEnded(port.status);
    ports_[port.index] = port.status;
    std::erase_if(running_, [&](const auto& run) { return run.get() == &port; });
  }

  Verdict VerdictWithout(const RunningPort& port, int status) const {
    if (port.killedAs) return *port.killedAs;
    if (stopping_ && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
      return Verdict::Interrupted;
    return Verdict::Crashed;
  }

  std::string CauseWithout(const RunningPort& port, int status) const {
    if (port.killedAs == Verdict::Interrupted) {
      return "the port's process did not stop in time and was ended";
    }
    if (port.killedAs == Verdict::Hung) {
      return "no sign of the port's job for " + std::to_string(options_.stallSeconds) +
             " s; its process was ended";
    }
    if (WIFSIGNALED(status)) {
      return std::string("the port's process ended by signal ") + sigabbrev_np(WTERMSIG(status));
    }
    return "the port's process ended with status " + std::to_string(WEXITSTATUS(status)) +
           " before a verdict";
  }

  void EndStalled() {
    const Clock::time_point now = Clock::now();
    for (const auto& port : running_) {
      if (port->killedAs || now < port->deadline) continue;
      kill(port->process.pid, SIGKILL);
      port->killedAs = stopping_ ? Verdict::Interrupted : Verdict::Hung;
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
  int stopFd_ = -1;
  std::unique_ptr<PortWatch> watch_;
  std::vector<std::unique_ptr<RunningPort>> running_;
  std::vector<PortStatus> ports_;  // every port started, in that order; final once it has ended
  bool stopping_ = false;
};

}  // namespace

int Supervise(const SuperviseOptions& options, const LoadedImage& image,
              const win::PortResolver& comResolver, Display& display) {
  return Supervisor(options, image, comResolver, display).Run();
}

}  // namespace flash
