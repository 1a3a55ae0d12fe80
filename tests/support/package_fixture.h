// Test helpers for packages: package bytes built field by field, and captured debug strings.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "job/package_format.h"
#include "platform/runtime.h"
#include "tools/pkg/package_maker.h"

namespace testsupport {

// The first known signature of `type`, or (for Unrecognized) bytes that match none.
std::array<std::uint8_t, job::kSignatureSize> SignatureOf(job::DeviceType type, int occurrence = 0);

// A package: header (signature, entry table) followed by the entries' texts in table order, then
// any trailing text.
class PackageBuilder {
 public:
  explicit PackageBuilder(job::DeviceType type = job::DeviceType::Keyboard, int occurrence = 0);
  PackageBuilder& Signature(const std::array<std::uint8_t, job::kSignatureSize>& signature);
  // An entry whose payloadChars is the length of `text`.
  PackageBuilder& Entry(std::int32_t id, const std::string& text);
  // An entry that declares `payloadChars` whatever the text that follows holds.
  PackageBuilder& EntryDeclaring(std::int32_t id, std::int32_t payloadChars,
                                 const std::string& text);
  PackageBuilder& Trailing(const std::string& text);
  std::string Bytes() const;

 private:
  job::PackageHeader header_;
  int entries_ = 0;
  std::string text_;
};

// The image as the package's upper-case hex text.
std::string HexText(const std::vector<std::uint8_t>& bytes);
// A well-formed image: `count` frames of `frameSize` bytes (length prefix included).
using pkg::FramesImage;

// Collects the debug strings written while it lives.
class DebugCapture {
 public:
  DebugCapture();
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;
  std::vector<std::string> strings;

 private:
  const platform::ScopedRuntime runtime_;  // after the strings, which its sink fills
};

}  // namespace testsupport
