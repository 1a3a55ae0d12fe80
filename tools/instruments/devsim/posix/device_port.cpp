// The device's end on a pseudo-terminal: the simulator makes it (or serves one handed over with
// --device-fd), keeps a link to its port side when asked, and waits on it and on its stop signals
// with one ppoll.
#include "tools/instruments/devsim/device_port.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/instruments/devsim/device_log.h"
#include "tools/instruments/devsim/posix/pty_port.h"

namespace devsim {

struct DevicePort::State {
  explicit State(const Options& given) : options(given) {}
  ~State() {
    if (signalFd >= 0) ::close(signalFd);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  bool PublishLink() const;
  void RemoveLink() const;

  const Options& options;
  PtyPort pty;
  int signalFd = -1;
};

namespace {

timespec RelativeTimeout(Nanos from, Nanos to) {
  const Nanos wait = std::max<Nanos>(0, to - from);
  return {static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
}

}  // namespace

void CheckPortOptions(const Options& options) {
  if (options.comNumber) {
    throw cli::UsageError(
        "--com serves a COM port on Windows; here the simulator makes a "
        "pseudo-terminal");
  }
  if (options.hangupAt && options.deviceFd) {
    throw cli::UsageError("--hangup-at cannot hang up a line given with --device-fd");
  }
  if (options.forcedBaud && !options.pace) throw cli::UsageError("--baud needs --pace");
}

DevicePort::DevicePort(const Options& options) : state_(std::make_unique<State>(options)) {}

DevicePort::~DevicePort() = default;

bool DevicePort::Prepare() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  state_->signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
  // A test that dies leaves no simulator behind holding a pseudo-terminal.
  if (state_->options.exitWithParent) prctl(PR_SET_PDEATHSIG, SIGTERM);
  // Replies are due at exact times; the default 50 us slack would blur the line's pace.
  prctl(PR_SET_TIMERSLACK, 1UL);
  return state_->signalFd >= 0;
}

bool DevicePort::Open() {
  const auto& deviceFd = state_->options.deviceFd;
  const bool ready = deviceFd ? state_->pty.Attach(*deviceFd) : state_->pty.Open();
  if (!ready) {
    Log("error pseudo-terminal errno=%s", std::strerror(errno));
    return false;
  }
  return state_->PublishLink();
}

bool DevicePort::State::PublishLink() const {
  const std::string& link = options.linkPath;
  if (link.empty()) return true;
  // A new link takes the old one's place in one step, so a resolver never finds it missing.
  const std::string fresh = link + ".new";
  ::unlink(fresh.c_str());
  if (::symlink(pty.PortPath().c_str(), fresh.c_str()) != 0 ||
      ::rename(fresh.c_str(), link.c_str()) != 0) {
    Log("error link=%s errno=%s", link.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

void DevicePort::State::RemoveLink() const {
  if (!options.linkPath.empty()) ::unlink(options.linkPath.c_str());
}

void DevicePort::Close() {
  state_->RemoveLink();
  state_->pty.Close();
}

bool DevicePort::IsOpen() const {
  return state_->pty.IsOpen();
}

const std::string& DevicePort::Name() const {
  return state_->pty.PortPath();
}

std::uint32_t DevicePort::LineSpeed() const {
  return state_->pty.LineSpeed();
}

void DevicePort::SetDeviceSpeed(std::uint32_t) {}

bool DevicePort::SuspendLine() {
  return state_->pty.SuspendLine();
}

Wake DevicePort::Wait(bool forInput, std::optional<Nanos> deadline) {
  pollfd watched[2] = {{state_->signalFd, POLLIN, 0}, {state_->pty.DeviceFd(), POLLIN, 0}};
  const nfds_t count = IsOpen() && forInput ? 2 : 1;
  const timespec timeout = deadline ? RelativeTimeout(Now(), *deadline) : timespec{};
  if (::ppoll(watched, count, deadline ? &timeout : nullptr, nullptr) < 0) return {};
  if ((watched[0].revents & POLLIN) != 0) {
    signalfd_siginfo received{};
    [[maybe_unused]] const auto size = ::read(state_->signalFd, &received, sizeof received);
    return {Wake::Kind::kStop, sigabbrev_np(static_cast<int>(received.ssi_signo))};
  }
  if (count == 2 && (watched[1].revents & POLLIN) != 0) return {Wake::Kind::kInput, ""};
  if (count == 2 && watched[1].revents != 0) {
    // The simulator holds the port side itself, so this means the terminal is gone.
    char revents[32];
    std::snprintf(revents, sizeof revents, "revents=0x%x",
                  static_cast<unsigned>(watched[1].revents));
    return {Wake::Kind::kFailure, revents};
  }
  return {};
}

std::optional<std::size_t> DevicePort::Read(std::span<std::uint8_t> into) {
  const auto count = ::read(state_->pty.DeviceFd(), into.data(), into.size());
  if (count < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  if (count <= 0) {
    Log("error read errno=%s", count < 0 ? std::strerror(errno) : "end of file");
    return std::nullopt;
  }
  return static_cast<std::size_t>(count);
}

std::optional<std::string> DevicePort::Write(std::span<const std::uint8_t> bytes) {
  const auto written = ::write(state_->pty.DeviceFd(), bytes.data(), bytes.size());
  if (written == static_cast<ssize_t>(bytes.size())) return std::nullopt;
  return written < 0 ? std::strerror(errno) : "short write";
}

}  // namespace devsim
