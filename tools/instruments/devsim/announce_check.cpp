/*
 * Judges and answers the 30-byte announce as the device sees it: a start byte, a CRC-16 over bytes
 * 1 to 26 stored high byte first in bytes 27 and 28, and an end byte in byte 29. CheckAnnounce
 * classifies a frame, AnnounceVariant and AnnounceText describe it from its header and text bytes,
 * and BuildAnnounceReply answers it by echoing its bytes 1 to 4.
 */
#include "tools/instruments/devsim/announce_check.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "link/crc16.h"

namespace devsim {
namespace {

// Indexes into the 30-byte frame: the CRC covers 26 bytes from byte 1, so bytes 1 to 26.
constexpr std::size_t kCrcFirst = 1;
constexpr std::size_t kCrcCovered = 26;
constexpr std::size_t kCrcHigh = 27;
constexpr std::size_t kCrcLow = 28;
constexpr std::size_t kEnd = 29;
constexpr std::size_t kGenericTextFirst = 11;
constexpr std::string_view kUpdaterText = "FirmwareUpdateAP";

constexpr std::uint8_t kGenericHeader[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00,
                                           0x00, 0x00, 0x01, 0x88, 0x10};
constexpr std::uint8_t kReaderAHeader[] = {0xFF, 0x00, 0xFF, 0xFF, 0x88, 0x14};
constexpr std::uint8_t kReaderBHeader[] = {0xAA, 0xAA, 0xFF, 0xFF, 0x88, 0x14};

template <std::size_t N>
bool StartsWith(AnnounceBytes frame, const std::uint8_t (&header)[N]) {
  // Headers are matched from byte 1, after the start byte; the 10-byte generic header fills bytes
  // 1 to 10, so its text starts at byte 11.
  return std::equal(header, header + N, frame.begin() + kCrcFirst);
}

bool KnownHeader(AnnounceBytes frame) {
  return StartsWith(frame, kGenericHeader) || StartsWith(frame, kReaderAHeader) ||
         StartsWith(frame, kReaderBHeader);
}

bool CrcMatches(AnnounceBytes frame) {
  const auto crc = devlink::ComputeCrc16(frame.data() + kCrcFirst, kCrcCovered);
  return frame[kCrcHigh] == (crc >> 8) && frame[kCrcLow] == (crc & 0xFF);
}

}  // namespace

AnnounceCheck CheckAnnounce(AnnounceBytes frame) {
  if (frame[0] != kAnnounceStart) return AnnounceCheck::kNotAnnounce;
  const bool endMatches = frame[kEnd] == kAnnounceEnd;
  // A matching CRC settles it as an announce, so a wrong end byte is reported whatever the header.
  if (CrcMatches(frame)) return endMatches ? AnnounceCheck::kValid : AnnounceCheck::kBadEnd;
  // A failed CRC counts as a damaged announce only with the right end byte and a known header;
  // otherwise it is some other frame that starts with the start byte.
  return endMatches && KnownHeader(frame) ? AnnounceCheck::kBadCrc : AnnounceCheck::kNotAnnounce;
}

const char* AnnounceCheckName(AnnounceCheck check) {
  switch (check) {
    case AnnounceCheck::kValid:
      return "valid";
    case AnnounceCheck::kBadCrc:
      return "crc";
    case AnnounceCheck::kBadEnd:
      return "end-byte";
    case AnnounceCheck::kNotAnnounce:
      break;
  }
  return "not-announce";
}

const char* AnnounceVariant(AnnounceBytes frame) {
  if (StartsWith(frame, kReaderAHeader)) return "ReaderA";
  if (StartsWith(frame, kReaderBHeader)) return "ReaderB";
  if (!StartsWith(frame, kGenericHeader)) return "unknown";
  const auto* text = reinterpret_cast<const char*>(frame.data() + kGenericTextFirst);
  return std::string_view(text, kUpdaterText.size()) == kUpdaterText ? "Keyboard" : "Kestrane";
}

std::string AnnounceText(AnnounceBytes frame) {
  std::string text;
  // Bytes 11 to 26, 16 in all; a backslash is escaped too, so "\x07" in the text always means one
  // byte, and its four characters plus the terminator fit escaped[5].
  for (std::size_t i = kGenericTextFirst; i <= kCrcCovered; ++i) {
    const auto byte = frame[i];
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text += static_cast<char>(byte);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    }
  }
  return text;
}

AnnounceReply BuildAnnounceReply(AnnounceBytes frame, std::uint8_t code) {
  AnnounceReply reply{kAnnounceStart, frame[1], frame[2], frame[3], frame[4], 0x00, 0x00,
                      0x00,           0x01,     code,     0x00,     0x00,     0x00, kAnnounceEnd};
  // The CRC covers reply bytes 1 to 10 and goes into bytes 11 and 12, just before the end byte in
  // 13.
  const auto crc = devlink::ComputeCrc16(reply.data() + 1, 10);
  reply[11] = static_cast<std::uint8_t>(crc >> 8);
  reply[12] = static_cast<std::uint8_t>(crc & 0xFF);
  return reply;
}

}  // namespace devsim
