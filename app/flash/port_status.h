// What the command knows of one port's job, as the displays show it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/flash/adapter_identity.h"
#include "app/flash/port_event.h"

namespace flash {

using Clock = std::chrono::steady_clock;

enum class Verdict { Running, Done, Failed, Interrupted, Crashed, Hung };
const char* VerdictName(Verdict verdict);

struct PortStatus {
  std::string port;    // as given, or the path that appeared
  std::string device;  // the path it leads to
  std::optional<AdapterIdentity> adapter;
  pid_t pid = -1;
  Verdict verdict = Verdict::Running;
  PortEvent::Kind step = PortEvent::Kind::Announcing;  // the latest event's kind
  std::uint32_t frame = 0;                             // 1-based, 0 before the first
  std::uint32_t frames = 0;
  std::uint32_t bytes = 0;  // image bytes the device has accepted
  std::uint32_t totalBytes = 0;
  std::uint32_t resends = 0;
  std::uint32_t emptyPeriods = 0;
  std::uint32_t attempt = 0;  // jobs started again after a failure
  std::string message;        // the operator message, or why the process ended without one
  Cause cause = Cause::None;  // why the job ended (or, while it retries, why it failed)
  int osError = 0;            // with OpenFailed: the errno value
  std::string reason;         // the system's reason and what to do, when there is one
  Clock::time_point started;
  std::optional<Clock::time_point> sendingSince;
  std::optional<Clock::time_point> ended;

  double Seconds(Clock::time_point now) const;
  // Bytes a second since the first frame, 0 before it.
  double BytesPerSecond(Clock::time_point now) const;
  std::uint32_t Percent() const;
  // Takes a port's event in; the final one sets the verdict.
  void Apply(const PortEvent& event, Clock::time_point now);
  void End(Verdict outcome, std::string why, Cause endCause, Clock::time_point now);
};

// An operator message on one line, as the dialog's box shows it line by line: " No Respond\n
// Please Retry Again" reads "No Respond / Please Retry Again".
std::string OneLine(const std::string& message);

}  // namespace flash
