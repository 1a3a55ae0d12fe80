/*
 * Supports the package tests with a scratch folder that is removed, contents and all, on
 * destruction, package bytes built as a header followed by appended texts, and a capture of debug
 * strings. PackageBuilder keeps one header whose entry table fills slot by slot as Entry or
 * EntryDeclaring is called, while their texts join one string in the same order; Bytes joins the
 * two.
 */
#include "tests/job/package_fixture.h"

#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace job::testing {

// A folder of its own under the system's temporary folder, on every system.
TempDir::TempDir() {
  std::random_device random;
  // Up to 100 random names are tried; create_directory returns false when the name is already
  // taken, so a clash just draws another number.
  for (int attempt = 0; attempt < 100; ++attempt) {
    path_ = std::filesystem::temp_directory_path() / ("ovrin-pkg-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(path_)) return;
  }
  throw std::runtime_error("no temporary folder could be made");
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
  const std::string path = PathOf(name);
  // Truncating lets a test write the same name again and get only the new bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

std::array<std::uint8_t, kSignatureSize> SignatureOf(DeviceType type, int occurrence) {
  if (type == DeviceType::Unrecognized) {
    return {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78,
            0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0};
  }
  for (const PackageSignature& signature : KnownSignatures()) {
    // The countdown skips earlier entries of the same type, so occurrence 1 picks the second; a
    // negative or too large occurrence falls through to the throw.
    if (signature.deviceType == type && occurrence-- == 0) return signature.bytes;
  }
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
  // Reading the slot first keeps its other fields as the header holds them; only id and
  // payloadChars change, and the slot count then advances.
  PackageEntry entry = ReadEntry(header_, entries_);
  entry.id = id;
  entry.payloadChars = payloadChars;
  WriteEntry(header_, entries_++, entry);
  text_ += text;
  return *this;
}

PackageBuilder& PackageBuilder::Trailing(const std::string& text) {
  text_ += text;
  return *this;
}

std::string PackageBuilder::Bytes() const {
  return std::string(header_.bytes.begin(), header_.bytes.end()) + text_;
}

std::string HexText(const std::vector<std::uint8_t>& bytes) {
  return pkg::PayloadText(bytes, false);
}

DebugCapture::DebugCapture()
    : runtime_(
          platform::WithDebugSink([this](std::string_view text) { strings.emplace_back(text); })) {}

}  // namespace job::testing
