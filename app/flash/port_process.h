// Each port's job runs in a process of its own, which reaches the command through one channel.
//
// On POSIX the process is forked from the command once the package is loaded, so that it holds
// its own job record with the image already in it (the package is read once, and the image's
// pages are shared until written). The command never starts a thread, so a fork without exec is
// safe. Its channel carries its events, and a copy of each port descriptor it takes, so that the
// command can leave the port as it was found whichever way the process ends (kill -9 included).
//
// On Windows the command starts itself again per port (RunAsPortProcess), with the package's path
// and digest, the port, and three handles it inherits and nothing else: the pipe it writes its
// events to, the event that asks it to stop, and the command's own process, whose end stops it as
// a stop request does. It loads the package itself, as a reader that shares it, and refuses one
// whose digest is not the run's. A process that ends, killed or not, has its handles closed by
// the system, the port's among them: nothing is left to give back.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/flash/port_job.h"
#include "app/flash/wait.h"

namespace flash {

// How the command reaches a port's process: the system's own parts (port_process_<system>.cpp).
struct PortChannel;

struct PortProcess {
  pid_t pid = -1;
  std::shared_ptr<PortChannel> channel;
};

// Ready when the port's process has sent something, or has closed its end.
Waitable MessagesFrom(const PortProcess& process);

// Exit statuses of a port's process.
inline constexpr int kPortDone = 0;
inline constexpr int kPortFailed = 1;
inline constexpr int kPortInterrupted = 3;

// The exit status of a port's process whose job ended with `kind`.
inline int PortExitStatus(PortEvent::Kind kind) {
  switch (kind) {
    case PortEvent::Kind::Done:
      return kPortDone;
    case PortEvent::Kind::Interrupted:
      return kPortInterrupted;
    default:
      return kPortFailed;
  }
}

// Starts the port's process. `commandOwn` are what the command waits on: a forked process closes
// those descriptors (on Windows nothing is inherited unasked). A stop request (SIGINT, SIGTERM or
// SIGHUP; Ctrl+C, Ctrl+Break or the console closing), AskToStop, or the command's end stops it
// cleanly. Nothing, with errno set, when no process could be made.
std::optional<PortProcess> StartPortProcess(const LoadedImage& image, const PortTarget& target,
                                            int retries, const std::vector<Waitable>& commandOwn);

// In a process the command started as a port's (on Windows; a forked one never comes here): runs
// the port's job and returns its exit status. Nothing for any other command line.
std::optional<int> RunAsPortProcess(const std::vector<std::string>& arguments);

// Asks the port's process to stop as Ctrl+C does: it closes its port and reports interrupted.
void AskToStop(const PortProcess& process);
// Ends the port's process at once (it shows no sign of life, or did not stop in time).
void EndByForce(const PortProcess& process);

// How a port's process ended.
struct PortProcessEnd {
  bool stoppedAsAsked = false;  // by the stop AskToStop sends, before it could report
  std::string
      how;  // "ended by signal ABRT", "ended with status 1", "ended by exception 0xC0000005"
};
// Waits for the port's process to end (its channel has closed) and lets the channel go.
PortProcessEnd AwaitEnd(PortProcess& process);

// The port's process took a device: `descriptor` is the command's own copy of it (POSIX only).
struct PortTaken {
  int descriptor = -1;
  std::optional<int> driverFlags;  // as it found them, when it changed them
};
// The port's process gave the device it took back, by its own close.
struct PortReleased {};
using PortMessage = std::variant<PortEvent, PortTaken, PortReleased>;

// What the port's process has sent since the last call, in order; `ended` is set once it has
// closed its end (it does so only by ending).
std::vector<PortMessage> ReadPortMessages(PortProcess& process, bool& ended);

// The command's copy of the device a port's process holds (on Windows it never holds one).
class HeldPort {
 public:
  HeldPort() = default;
  ~HeldPort() { Release(); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  bool Holding() const { return taken_.descriptor >= 0; }
  // The process took the device: the copy is kept (one given before is closed).
  void Take(const PortTaken& taken);
  // The process gave it back by its own close: the copy is closed.
  void Release();
  // The process ended holding it (killed, crashed, or ended after a failure with the port still
  // open): the port is left as it was found, then the copy is closed.
  void GiveBack();

 private:
  PortTaken taken_;
};

}  // namespace flash
