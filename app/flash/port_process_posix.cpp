/*
 * The POSIX side of port processes. StartPortProcess makes a socket pair and forks. The child
 * closes the command's end and the descriptors the command waits on, turns stop signals into a
 * signalfd, and installs a runtime whose port custody sends each device the job takes over the
 * channel with the descriptor attached. It then runs the job, sending each event as one datagram.
 * The command drains datagrams without blocking through ReadPortMessages, which decodes them by
 * their first byte. Taken descriptors go to a HeldPort, and AwaitEnd reaps the process and drops
 * the channel.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>

#include "app/flash/port_process.h"
#include "platform/runtime.h"

namespace flash {

// The command's end of a port's channel: a datagram socket, non-blocking.
struct PortChannel {
  explicit PortChannel(int channelFd) : fd(channelFd) {}
  // Copies are deleted so this close happens once: the shared_ptr in PortProcess is the only
  // owner, and AwaitEnd's reset closes the command's end.
  ~PortChannel() { close(fd); }
  PortChannel(const PortChannel&) = delete;
  PortChannel& operator=(const PortChannel&) = delete;

  const int fd;
};

namespace {

// The channel's messages, each one datagram: an event line, a device taken (its descriptor
// attached), a device given back.
constexpr char kEventTag = 'e';
constexpr char kTakenTag = 't';
constexpr char kReleasedTag = 'r';
constexpr std::size_t kLongestMessage = 4096;

// A stop request as a descriptor the job can wait on. The signals are blocked on every thread
// (the worker is started after this), so they arrive only there.
int StopRequests() {
  sigset_t stops;
  sigemptyset(&stops);
  // SIGHUP is among them, so a closing terminal stops the job as Ctrl+C does.
  for (const int stop : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, stop);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  return signalfd(-1, &stops, SFD_CLOEXEC);
}

// One message, whole; from the worker's thread and this one alike.
void Send(int channel, const std::string& text, int descriptor = -1) {
  iovec part{const_cast<char*>(text.data()), text.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  // The control part is attached only when a descriptor is given. SCM_RIGHTS gives the receiver
  // its own descriptor for the same open device.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (descriptor >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
  }
  // Retried only on EINTR. MSG_NOSIGNAL turns a vanished command into an error return instead of
  // SIGPIPE; the failure is dropped and the job goes on.
  while (sendmsg(channel, &message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

// The command keeps a copy of every device the job takes until the job gives it back.
win::PortCustody CustodyThrough(int channel) {
  return win::PortCustody{
      .taken =
          [channel](int descriptor, std::optional<int> driverFlags) {
            // With driver flags 2050 the text is "t2050"; without, just "t", which Decode reads
            // back as no flags.
            std::string text(1, kTakenTag);
            if (driverFlags) text.append(std::to_string(*driverFlags));
            Send(channel, text, descriptor);
          },
      .released = [channel](int) { Send(channel, std::string(1, kReleasedTag)); },
  };
}

[[noreturn]] void RunInPortProcess(const LoadedImage& image, const PortTarget& target, int retries,
                                   int channel, pid_t command) {
  // A command that is gone stops its ports as Ctrl+C does.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  const int stopFd = StopRequests();
  // If the command died before prctl took effect, the death signal would never come; a changed
  // parent shows that, and the process leaves as interrupted.
  if (getppid() != command || stopFd < 0) _exit(kPortInterrupted);
  // Installed before the job starts, so the worker's port opens go through the target's resolver
  // and every take and release is reported.
  platform::InstallRuntime([&] {
    platform::Runtime runtime = platform::WithPortResolver(target.resolver);
    runtime.portCustody = CustodyThrough(channel);
    return runtime;
  }());
  const PortEvent::Kind end = RunPortJob(
      image, target, retries, {Waitable{stopFd, false}},
      [channel](const PortEvent& event) { Send(channel, kEventTag + EncodePortEvent(event)); });
  // The worker thread is still about: no static destructors under it.
  _exit(PortExitStatus(end));
}

std::optional<PortMessage> Decode(const char* text, std::size_t length, int descriptor) {
  // The body skips the one-byte tag; callers pass only non-empty datagrams. For example, "r" gives
  // an empty body and PortReleased.
  const std::string_view body(text + 1, length - 1);
  switch (length > 0 ? text[0] : '\0') {
    case kEventTag:
      if (const std::optional<PortEvent> event = DecodePortEvent(body)) return *event;
      break;
    case kTakenTag:
      if (descriptor >= 0) {
        return PortTaken{.descriptor = descriptor,
                         .driverFlags = body.empty() ? std::nullopt
                                                     : std::optional(std::stoi(std::string(body)))};
      }
      break;
    case kReleasedTag:
      return PortReleased{};
    default:
      break;
  }
  // A descriptor that came with an unknown or undecodable message is closed here so it does not
  // leak.
  if (descriptor >= 0) close(descriptor);
  return std::nullopt;
}

}  // namespace

Waitable MessagesFrom(const PortProcess& process) {
  return {process.channel->fd, false};
}

std::optional<PortProcess> StartPortProcess(const LoadedImage& image, const PortTarget& target,
                                            int retries, const std::vector<Waitable>& commandOwn) {
  int channel[2];
  // SOCK_SEQPACKET keeps each Send a whole datagram, so lines from the two reporting threads never
  // mix.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) return std::nullopt;
  const pid_t command = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    close(channel[0]);
    // Only the child closes these; the command's own descriptors stay open.
    for (const Waitable& own : commandOwn) close(static_cast<int>(own.native));
    RunInPortProcess(image, target, retries, channel[1], command);
  }
  close(channel[1]);
  if (pid < 0) {
    close(channel[0]);
    return std::nullopt;
  }
  // Non-blocking so the read loop in ReadPortMessages ends at EAGAIN once nothing is waiting.
  fcntl(channel[0], F_SETFL, fcntl(channel[0], F_GETFL) | O_NONBLOCK);
  return PortProcess{.pid = pid, .channel = std::make_shared<PortChannel>(channel[0])};
}

// A forked port process runs from StartPortProcess and never reaches the command line.
std::optional<int> RunAsPortProcess(const std::vector<std::string>&) {
  return std::nullopt;
}

std::vector<PortMessage> ReadPortMessages(PortProcess& process, bool& ended) {
  const int channelFd = process.channel->fd;
  std::vector<PortMessage> messages;
  for (;;) {
    char text[kLongestMessage];
    iovec part{text, sizeof text};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t length = recvmsg(channelFd, &message, MSG_CMSG_CLOEXEC);
    // Zero means the child's end is closed, which happens only when it ends. Errors other than
    // EAGAIN and EINTR also count as ended; EINTR just returns what was read so far.
    if (length == 0) ended = true;
    if (length <= 0) {
      if (length < 0 && errno != EAGAIN && errno != EINTR) ended = true;
      return messages;
    }
    int descriptor = -1;
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header != nullptr && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
      std::memcpy(&descriptor, CMSG_DATA(header), sizeof(int));
    }
    if (auto decoded = Decode(text, static_cast<std::size_t>(length), descriptor)) {
      messages.push_back(std::move(*decoded));
    }
  }
}

void AskToStop(const PortProcess& process) {
  kill(process.pid, SIGTERM);
}

void EndByForce(const PortProcess& process) {
  kill(process.pid, SIGKILL);
}

PortProcessEnd AwaitEnd(PortProcess& process) {
  int status = 0;
  while (waitpid(process.pid, &status, 0) < 0 && errno == EINTR) {
  }
  process.channel.reset();
  // Only SIGTERM, the signal AskToStop sends, counts as stopped as asked. A SIGKILL reads "ended
  // by signal KILL" with stoppedAsAsked false.
  if (WIFSIGNALED(status)) {
    return {.stoppedAsAsked = WTERMSIG(status) == SIGTERM,
            .how = std::string("ended by signal ") + sigabbrev_np(WTERMSIG(status))};
  }
  return {.stoppedAsAsked = false,
          .how = "ended with status " + std::to_string(WEXITSTATUS(status))};
}

void HeldPort::Take(const PortTaken& taken) {
  // Any copy held from an earlier take is closed first, so at most one is kept.
  Release();
  taken_ = taken;
}

void HeldPort::Release() {
  if (taken_.descriptor >= 0) close(taken_.descriptor);
  taken_ = PortTaken{};
}

void HeldPort::GiveBack() {
  // The record is cleared afterwards so the destructor's Release does not touch the descriptor
  // again.
  if (taken_.descriptor >= 0) win::GiveBackPort(taken_.descriptor, taken_.driverFlags);
  taken_ = PortTaken{};
}

}  // namespace flash
