// What a person or a script sees of the ports' jobs: live lines on a terminal, plain lines one
// per event otherwise, or one JSON object per event (README.md in this folder).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/flash/port_job.h"
#include "app/flash/port_status.h"

namespace flash {

// The run as it starts: the package loaded, and what it goes to.
struct RunInfo {
  const LoadedImage* package = nullptr;
  std::vector<std::string> ports;  // as given
  std::vector<std::string> watch;  // what --watch takes, as given
  int retries = 0;
  int stallSeconds = 0;
};

// A package refused before any port was touched.
struct RefusalInfo {
  std::string path;
  PackageRefusal refusal;
  std::string reason;  // the system's reason, for a file that could not be opened; "" otherwise
};

// A watched name that appeared and is not updated now, and why.
struct SkipInfo {
  std::string port;  // the path that appeared
  // "same-device": another name of a device being updated, `other`; "gone": no longer there
  // when looked at; "not-serial": no serial port, `other` says what it is.
  std::string reason;
  std::string other;
};

class Display {
 public:
  virtual ~Display() = default;
  // The run's first event.
  virtual void RunStarted(const RunInfo& run) = 0;
  // The command has said it on standard error already; a stream for scripts says it too.
  virtual void PackageRefused(const RefusalInfo& /*refusal*/) {}
  // Adapters that appear in the folders are updated from now on.
  virtual void Watching(const std::vector<std::string>& folders) = 0;
  virtual void Skipped(const SkipInfo& skip) = 0;
  virtual void PortStarted(const PortStatus& port) = 0;
  // `port` already holds the event.
  virtual void PortEvent(const PortStatus& port, const flash::PortEvent& event) = 0;
  // The port's verdict is in `port`.
  virtual void PortEnded(const PortStatus& port) = 0;
  // An output of the command has gone (`name`, with the errno value): it gets nothing more.
  virtual void OutputLost(const std::string& /*name*/, int /*osError*/) {}
  virtual void Summary(const std::vector<PortStatus>& ports, int exitStatus) = 0;
  // Milliseconds until the display wants Refresh, -1 for never.
  virtual int RefreshDueMs() const { return -1; }
  virtual void Refresh() {}
};

// Tells every display of `displays` everything, in order.
std::unique_ptr<Display> AllOf(std::vector<std::unique_ptr<Display>> displays);

}  // namespace flash
