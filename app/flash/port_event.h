// What one port's job tells the command that supervises it, and the one-line form in which it
// crosses from the port's process to the command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace flash {

// Why a port's job ended, as a line controller reads it.
enum class Cause {
  None,              // not ended
  Done,              // the device has the whole image
  RefusedFourTimes,  // a frame was refused at its fourth sending
  NoResponse,        // no reply to a frame for six read periods
  PortGone,          // the line failed under the job: the adapter unplugged, the port gone
  OpenFailed,        // the port could not be opened (the event's errno says why)
  StalledLine,       // the device stopped taking bytes in the middle of a frame
  Interrupted,       // Ctrl+C, SIGTERM or SIGHUP
  Crashed,           // the port's process ended before a verdict
  Hung,              // the port's process stopped making progress and was ended
};
// "done", "refused-four-times", "no-response", "port-gone", "open-failed", "stalled-line",
// "interrupted", "crashed", "hung"; "" for None.
const char* CauseName(Cause cause);

struct PortEvent {
  enum class Kind {
    Announcing,   // the port is being opened and the device announced
    Reopened,     // no answer to the announce: the port was opened afresh after the pause
    Sending,      // frame `frame` goes out; `bytes` of the image are accepted so far
    Resending,    // frame `frame` was refused and goes out again; `count` resends so far
    Waiting,      // a read period ended with no reply; `count` periods in a row
    Retrying,     // the job failed with `message` and `cause`; attempt `count` starts again
    Done,         // the device took the whole image (`bytes`) and the port is closed
    Failed,       // the job ended with the operator message `message`, for `cause`
    Interrupted,  // stopped on request; the device gets no further frames
  };
  Kind kind = Kind::Announcing;
  std::uint32_t frame = 0;
  std::uint32_t bytes = 0;
  std::uint32_t count = 0;
  Cause cause = Cause::None;
  int osError = 0;  // with OpenFailed: the errno value of the open's failure
  std::string message;

  bool operator==(const PortEvent&) const = default;
};

inline PortEvent MakeEvent(PortEvent::Kind kind, std::uint32_t frame = 0, std::uint32_t bytes = 0,
                           std::uint32_t count = 0, std::string message = {},
                           Cause cause = Cause::None, int osError = 0) {
  return PortEvent{kind, frame, bytes, count, cause, osError, std::move(message)};
}

// One line without its line break; the message is escaped so that it holds none either.
std::string EncodePortEvent(const PortEvent& event);
// The event of a line EncodePortEvent made, or nothing for any other line.
std::optional<PortEvent> DecodePortEvent(std::string_view line);

// Whether the job has ended with this event.
bool IsFinal(PortEvent::Kind kind);

}  // namespace flash
