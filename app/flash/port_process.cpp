#include "app/flash/port_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>

namespace flash {
namespace {

int ExitStatusFor(PortEvent::Kind kind) {
  switch (kind) {
    case PortEvent::Kind::Done:
      return kPortDone;
    case PortEvent::Kind::Interrupted:
      return kPortInterrupted;
    default:
      return kPortFailed;
  }
}

// A stop request as a descriptor the job can wait on. The signals are blocked on every thread
// (the worker is started after this), so they arrive only there.
int StopRequests() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  return signalfd(-1, &stops, SFD_CLOEXEC);
}

// Each event in one write, well under the pipe's atomic size, so that the two threads that
// report never interleave within a line.
void WriteEvent(int fd, const PortEvent& event) {
  const std::string line = EncodePortEvent(event) + '\n';
  [[maybe_unused]] const auto written = write(fd, line.data(), line.size());
}

[[noreturn]] void RunInPortProcess(const LoadedImage& image, const PortTarget& target, int retries,
                                   int eventFd, pid_t command) {
  // A command that is gone stops its ports as Ctrl+C does.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  const int stopFd = StopRequests();
  if (getppid() != command || stopFd < 0) _exit(kPortInterrupted);
  std::signal(SIGPIPE, SIG_IGN);
  const PortEvent::Kind end = RunPortJob(image, target, retries, stopFd,
                                         [eventFd](const PortEvent& e) { WriteEvent(eventFd, e); });
  // The worker thread is still about: no static destructors under it.
  _exit(ExitStatusFor(end));
}

}  // namespace

std::optional<PortProcess> StartPortProcess(const LoadedImage& image, const PortTarget& target,
                                            int retries, const std::vector<int>& commandFds) {
  int events[2];
  if (pipe2(events, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t command = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    close(events[0]);
    for (const int fd : commandFds) close(fd);
    RunInPortProcess(image, target, retries, events[1], command);
  }
  close(events[1]);
  if (pid < 0) {
    close(events[0]);
    return std::nullopt;
  }
  fcntl(events[0], F_SETFL, fcntl(events[0], F_GETFL) | O_NONBLOCK);
  return PortProcess{.pid = pid, .eventFd = events[0]};
}

}  // namespace flash
