/*
 * Builds package bytes for tests field by field and captures debug output. PackageBuilder writes
 * the signature and the entry table into a PackageHeader through the job's ReadEntry and
 * WriteEntry, and appends each entry's text in call order. Bytes then joins the header bytes with
 * that text. DebugCapture installs a debug sink for its lifetime that appends every string written
 * to its public vector.
 */
#include "tests/support/package_fixture.h"

#include <cstring>
#include <stdexcept>

namespace testsupport {

using job::DeviceType;
using job::KnownSignatures;
using job::kSignatureSize;
using job::PackageEntry;
using job::PackageSignature;
using job::ReadEntry;
using job::WriteEntry;

std::array<std::uint8_t, kSignatureSize> SignatureOf(DeviceType type, int occurrence) {
  // Unrecognized gets a fixed pattern rather than a search of the known signatures.
  if (type == DeviceType::Unrecognized) {
    return {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78,
            0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0};
  }
  for (const PackageSignature& signature : KnownSignatures()) {
    // The post-decrement compares before counting down across signatures of the same type, so
    // occurrence 1 returns the second match.
    if (signature.deviceType == type && occurrence-- == 0) return signature.bytes;
  }
  // Thrown when the type has fewer than occurrence + 1 known signatures.
  throw std::invalid_argument("no such signature");
}

PackageBuilder::PackageBuilder(DeviceType type, int occurrence) {
  Signature(SignatureOf(type, occurrence));
}

PackageBuilder& PackageBuilder::Signature(const std::array<std::uint8_t, kSignatureSize>& bytes) {
  std::memcpy(header_.bytes.data(), bytes.data(), kSignatureSize);
  return *this;
}

PackageBuilder& PackageBuilder::Entry(std::int32_t id, const std::string& text) {
  return EntryDeclaring(id, static_cast<std::int32_t>(text.size()), text);
}

PackageBuilder& PackageBuilder::EntryDeclaring(std::int32_t id, std::int32_t payloadChars,
                                               const std::string& text) {
  // Reads the slot first, so fields other than id and payloadChars keep what the header already
  // held there.
  PackageEntry entry = ReadEntry(header_, entries_);
  entry.id = id;
  entry.payloadChars = payloadChars;
  // entries_ advances after the write, so entries fill the table in call order, starting at slot
  // 0.
  WriteEntry(header_, entries_++, entry);
  text_ += text;
  return *this;
}

PackageBuilder& PackageBuilder::Trailing(const std::string& text) {
  text_ += text;
  return *this;
}

std::string PackageBuilder::Bytes() const {
  // Trailing text follows the entries' texts because both go into text_ in call order.
  return std::string(header_.bytes.begin(), header_.bytes.end()) + text_;
}

std::string HexText(const std::vector<std::uint8_t>& bytes) {
  return pkg::PayloadText(bytes, false);
}

DebugCapture::DebugCapture()
    : runtime_(
          platform::WithDebugSink([this](std::string_view text) { strings.emplace_back(text); })) {}

}  // namespace testsupport
