/*
 * Turns a PortEvent into one space-separated line and back: the kind's name, then frame, bytes,
 * count, cause and osError as decimal numbers, then the escaped message as the rest of the line.
 * Kind and cause names come from tables indexed by each enum's value, so their order must follow
 * the enums' declarations. Escaping doubles backslashes and writes line breaks as \n, so the
 * message holds no line break, and it may keep spaces because the decoder takes everything after
 * the sixth word whole.
 */
#include "app/flash/port_event.h"

#include <array>
#include <optional>

#include "platform/cli/values.h"

namespace flash {
namespace {

constexpr std::array kKindNames{"announcing", "reopened", "sending", "resending",  "waiting",
                                "retrying",   "done",     "failed",  "interrupted"};
constexpr std::array kCauseNames{"",          "done",        "refused-four-times", "no-response",
                                 "port-gone", "open-failed", "stalled-line",       "interrupted",
                                 "crashed",   "hung"};

std::string EscapeMessage(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string UnescapeMessage(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash before any other character yields that character; a lone backslash at the very
    // end is kept as it is.
    if (text[i] == '\\' && i + 1 < text.size()) {
      plain += text[++i] == 'n' ? '\n' : text[i];
    } else {
      plain += text[i];
    }
  }
  return plain;
}

// The next space-separated word of `line`, removed from it.
std::string_view TakeWord(std::string_view& line) {
  // With no space left, the whole rest is the word and the line becomes empty.
  const std::size_t end = line.find(' ');
  const std::string_view word = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
  return word;
}

bool TakeNumber(std::string_view& line, std::uint32_t& value) {
  const std::optional<std::uint32_t> number = cli::ParseNumber<std::uint32_t>(TakeWord(line));
  if (number) value = *number;
  return number.has_value();
}

}  // namespace

const char* CauseName(Cause cause) {
  return kCauseNames[static_cast<std::size_t>(cause)];
}

std::string EncodePortEvent(const PortEvent& event) {
  return std::string(kKindNames[static_cast<std::size_t>(event.kind)]) + ' ' +
         std::to_string(event.frame) + ' ' + std::to_string(event.bytes) + ' ' +
         std::to_string(event.count) + ' ' + std::to_string(static_cast<int>(event.cause)) + ' ' +
         std::to_string(event.osError) + ' ' + EscapeMessage(event.message);
}

std::optional<PortEvent> DecodePortEvent(std::string_view line) {
  const std::string_view name = TakeWord(line);
  PortEvent event;
  std::size_t kind = 0;
  while (kind < kKindNames.size() && name != kKindNames[kind]) ++kind;
  // A first word that names no kind means the line is not one EncodePortEvent made.
  if (kind == kKindNames.size()) return std::nullopt;
  event.kind = static_cast<PortEvent::Kind>(kind);
  std::uint32_t cause = 0;
  std::uint32_t osError = 0;
  // For example "sending 3 1024 0 0 0 " decodes to Sending, frame 3, bytes 1024, cause None and an
  // empty message. The cause is checked against the names table before the cast, so no
  // out-of-range Cause is made.
  if (!TakeNumber(line, event.frame) || !TakeNumber(line, event.bytes) ||
      !TakeNumber(line, event.count) || !TakeNumber(line, cause) || cause >= kCauseNames.size() ||
      !TakeNumber(line, osError)) {
    return std::nullopt;
  }
  event.cause = static_cast<Cause>(cause);
  event.osError = static_cast<int>(osError);
  event.message = UnescapeMessage(line);
  return event;
}

bool IsFinal(PortEvent::Kind kind) {
  return kind == PortEvent::Kind::Done || kind == PortEvent::Kind::Failed ||
         kind == PortEvent::Kind::Interrupted;
}

}  // namespace flash
