// What one port's job tells the command that supervises it, and the one-line form in which it
// crosses from the port's process to the command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace flash {

struct PortEvent {
  enum class Kind {
    Announcing,   // the port is being opened and the device announced
    Reopened,     // no answer to the announce: the port was opened afresh after the pause
    Sending,      // frame `frame` goes out; `bytes` of the image are accepted so far
    Resending,    // frame `frame` was refused and goes out again; `count` resends so far
    Waiting,      // a read period ended with no reply; `count` periods in a row
    Retrying,     // the job failed with `message`; attempt `count` starts on the loaded image
    Done,         // the device took the whole image (`bytes`); `message` is the success text
    Failed,       // the job ended with the operator message `message`
    Interrupted,  // stopped on request; the device gets no further frames
  };
  Kind kind = Kind::Announcing;
  std::uint32_t frame = 0;
  std::uint32_t bytes = 0;
  std::uint32_t count = 0;
  std::string message;

  bool operator==(const PortEvent&) const = default;
};

inline PortEvent MakeEvent(PortEvent::Kind kind, std::uint32_t frame = 0, std::uint32_t bytes = 0,
                           std::uint32_t count = 0, std::string message = {}) {
  return PortEvent{kind, frame, bytes, count, std::move(message)};
}

// One line without its line break; the message is escaped so that it holds none either.
std::string EncodePortEvent(const PortEvent& event);
// The event of a line EncodePortEvent made, or nothing for any other line.
std::optional<PortEvent> DecodePortEvent(std::string_view line);

// Whether the job has ended with this event.
bool IsFinal(PortEvent::Kind kind);

}  // namespace flash
