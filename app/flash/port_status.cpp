/*
 * Keeps one port's job status current as events arrive, and derives from it the figures the
 * displays show. Apply folds each event into the counters. For Done, Failed or Interrupted it
 * hands over to End, which fixes the verdict, message, cause and end time. After that, Seconds and
 * BytesPerSecond measure up to that end time instead of the caller's now. OneLine flattens a
 * multi-line operator message for a one-line display.
 */
#include "app/flash/port_status.h"

#include <algorithm>
#include <array>

namespace flash {

const char* VerdictName(Verdict verdict) {
  static constexpr std::array kNames{"running", "done", "failed", "interrupted", "crashed", "hung"};
  // Indexes by the enumerator's value, so the names must stay in the order Verdict declares them.
  return kNames[static_cast<std::size_t>(verdict)];
}

double PortStatus::Seconds(Clock::time_point now) const {
  return std::chrono::duration<double>(ended.value_or(now) - started).count();
}

double PortStatus::BytesPerSecond(Clock::time_point now) const {
  if (!sendingSince) return 0;
  // Measures from the first Sending event, so time spent announcing does not lower the rate; once
  // the job has ended, the end time replaces now and the rate stops changing.
  const double seconds = std::chrono::duration<double>(ended.value_or(now) - *sendingSince).count();
  return seconds > 0 ? bytes / seconds : 0;
}

std::uint32_t PortStatus::Percent() const {
  if (totalBytes == 0) return verdict == Verdict::Done ? 100 : 0;
  // Widens to 64 bits before multiplying, since 50,000,000 bytes times 100 would overflow 32 bits;
  // for example, 1,500 of 6,000 bytes gives 25.
  return static_cast<std::uint32_t>(std::uint64_t{bytes} * 100 / totalBytes);
}

void PortStatus::Apply(const PortEvent& event, Clock::time_point now) {
  step = event.kind;
  switch (event.kind) {
    case PortEvent::Kind::Announcing:
      frame = 0;
      bytes = 0;
      // Announcing starts the transfer over, so the rate is measured again from the next Sending.
      sendingSince.reset();
      break;
    case PortEvent::Kind::Sending:
      if (!sendingSince) sendingSince = now;
      frame = event.frame;
      bytes = event.bytes;
      emptyPeriods = 0;
      break;
    case PortEvent::Kind::Resending:
      frame = event.frame;
      ++resends;
      emptyPeriods = 0;
      break;
    case PortEvent::Kind::Waiting:
      emptyPeriods = event.count;
      break;
    case PortEvent::Kind::Retrying:
      attempt = event.count;
      message = event.message;
      cause = event.cause;
      osError = event.osError;
      break;
    case PortEvent::Kind::Done:
      bytes = event.bytes;
      End(Verdict::Done, event.message, Cause::Done, now);
      break;
    case PortEvent::Kind::Failed:
      osError = event.osError;
      End(Verdict::Failed, event.message, event.cause, now);
      break;
    case PortEvent::Kind::Interrupted:
      End(Verdict::Interrupted, "", Cause::Interrupted, now);
      break;
    case PortEvent::Kind::Reopened:
      break;
  }
}

void PortStatus::End(Verdict outcome, std::string why, Cause endCause, Clock::time_point now) {
  verdict = outcome;
  message = std::move(why);
  cause = endCause;
  ended = now;
}

std::string OneLine(const std::string& message) {
  std::string line;
  std::size_t start = 0;
  while (start <= message.size()) {
    const std::size_t end = std::min(message.find('\n', start), message.size());
    const std::size_t first = message.find_first_not_of(' ', start);
    if (first < end) {
      if (!line.empty()) line += " / ";
      // Each line is trimmed of spaces at both ends, and a line that is blank or all spaces is
      // skipped, so "a\n\nb" reads "a / b".
      line.append(message, first, message.find_last_not_of(' ', end - 1) - first + 1);
    }
    start = end + 1;
  }
  return line;
}

}  // namespace flash
