// Each port's job runs in a process of its own, forked from the command once the package is
// loaded, so that it holds its own job record with the image already in it (the package is read
// once, and the image's pages are shared until written). The command never starts a thread, so a
// fork without exec is safe. The process reaches the command through one channel: its events, and
// a copy of each port descriptor it takes, so that the command can leave the port as it was found
// whichever way the process ends (kill -9 included).
#pragma once

#include <sys/types.h>

#include <optional>
#include <variant>
#include <vector>

#include "app/flash/port_job.h"

namespace flash {

struct PortProcess {
  pid_t pid = -1;
  int channelFd = -1;  // the command's end of its channel, non-blocking
};

// Exit statuses of a port's process.
inline constexpr int kPortDone = 0;
inline constexpr int kPortFailed = 1;
inline constexpr int kPortInterrupted = 3;

// Starts the port's process. `commandFds` are the command's own descriptors, which the port's
// process closes. SIGINT, SIGTERM or SIGHUP (or the command's end) stops it cleanly. Nothing when
// no process could be made.
std::optional<PortProcess> StartPortProcess(const LoadedImage& image, const PortTarget& target,
                                            int retries, const std::vector<int>& commandFds);

// Asks the port's process to stop as Ctrl+C does: it closes its port and reports interrupted.
void AskToStop(const PortProcess& process);
// Ends the port's process at once (it shows no sign of life, or did not stop in time).
void EndByForce(const PortProcess& process);

// How a port's process ended.
struct PortProcessEnd {
  bool stoppedAsAsked = false;  // by the stop AskToStop sends, before it could report
  std::string how;              // "ended by signal ABRT", "ended with status 1"
};
// Waits for the port's process to end (its channel has closed) and closes the channel.
PortProcessEnd AwaitEnd(PortProcess& process);

// The port's process took a device: `descriptor` is the command's own copy of it.
struct PortTaken {
  int descriptor = -1;
  std::optional<int> driverFlags;  // as it found them, when it changed them
};
// The port's process gave the device it took back, by its own close.
struct PortReleased {};
using PortMessage = std::variant<PortEvent, PortTaken, PortReleased>;

// What the port's process has sent since the last call, in order; `ended` is set once it has
// closed its end (it does so only by ending).
std::vector<PortMessage> ReadPortMessages(int channelFd, bool& ended);

// The command's copy of the device a port's process holds.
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
