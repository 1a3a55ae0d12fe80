/*
 * Reports what a firmware package holds and whether the updater would load it, with exit status 0
 * or 1. Two readers go over the same path. Report parses the header itself through the job format
 * functions, printing signature, device, entry table, selected payload and frame runs, and stops
 * at the first reason for refusal it finds. RunLoader then runs the updater's own LoadPackage
 * against a surface that only records, capturing its debug strings. InspectPackage prints both,
 * giving the inspector's reason under "why" only when the loader does not load the package;
 * WriteLoadedImage uses the loader alone.
 */
#include "tools/pkg/package_inspector.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "job/debug_text.h"
#include "job/operator_surface.h"
#include "job/package_format.h"
#include "job/package_loader.h"
#include "job/update_job.h"
#include "platform/cli/arguments.h"
#include "platform/file.h"
#include "platform/runtime.h"

namespace pkg {
namespace {

// Runs of frames of one size are listed up to this many, then summed up.
constexpr std::size_t kListedFrameRuns = 6;

// A quoted text with its line breaks and other control characters escaped.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\r') {
      quoted += "\\r";
    } else if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// A file error's description, whose sentences stand on lines of their own, on one line.
std::string OneLine(std::string text) {
  // Each line break becomes a space, so a two-sentence description still fits on the report's
  // single "updater" or refusal line.
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// The operator surface of the report: it remembers what the updater would show.
class RecordingSurface : public job::OperatorSurface {
 public:
  // Only the message is kept, and a later message overwrites an earlier one. The button and
  // progress calls do nothing, so the loader runs without any window.
  void ShowOperatorMessage(const char* text) override { message = text; }
  void EnableUpdateButton(bool) override {}
  void EnableBrowseButton(bool) override {}
  void SetProgressRange(std::uint32_t) override {}
  void SetProgressPosition(std::uint32_t) override {}
  void SetPercentText(const char*) override {}
  std::optional<std::string> message;
};

struct LoaderVerdict {
  bool loaded = false;
  std::optional<std::string> message;    // the operator message, when refused by message
  std::optional<std::string> fileError;  // the file layer's error, shown in a stop-icon box
  std::vector<std::string> debugStrings;
  std::vector<std::uint8_t> image;
};

// The updater's loader over the package, as a reader that shares it: a package that a run of
// ovrin-flash has loaded can be inspected meanwhile (the dialog itself takes it with no sharing).
LoaderVerdict RunLoader(const std::string& path) {
  LoaderVerdict verdict;
  const auto job = std::make_unique<job::UpdateJob>();  // 1.4 MB: not on the stack
  RecordingSurface surface;
  job::DebugTextWriter debugText;
  {
    // The sink is in place only while this block lasts, so only the loader's debug strings are
    // collected.
    const platform::ScopedRuntime capture(platform::WithDebugSink(
        [&](std::string_view text) { verdict.debugStrings.emplace_back(text); }));
    try {
      verdict.loaded = job::LoadPackage(*job, path, surface, debugText,
                                        platform::CFile::shareDenyWrite) == job::LoadResult::Loaded;
      // The frame buffer is copied whether or not the package loaded; WriteLoadedImage writes it
      // only when it did.
      verdict.image.assign(job->frameBuffer, job->frameBuffer + job->frameBytes);
    } catch (const platform::CFileException& error) {
      // File-layer failures arrive as exceptions; refusals arrive through the surface's message
      // instead.
      verdict.fileError = error.what();
    }
  }
  verdict.message = surface.message;
  return verdict;
}

// What the format code finds in the file, read on its own, for the report and its reasons.
class Report {
 public:
  Report(const std::string& path, std::ostream& out) : path_(path), out_(out) {}

  // Prints what the package holds and returns why the updater would refuse it, if it would.
  std::optional<std::string> Describe() {
    platform::CFile file;
    platform::CFileException* error = nullptr;
    if (!file.Open(path_, platform::CFile::modeRead | platform::CFile::shareDenyWrite, &error)) {
      // Open hands back an exception object on failure, and `owned` takes it over. If no object
      // came back, the description is empty.
      const std::unique_ptr<platform::CFileException> owned(error);
      return "the file cannot be opened: " + OneLine(owned ? owned->what() : "");
    }
    const std::uint64_t length = file.GetLength();
    Line("package", path_ + ", " + std::to_string(length) + " bytes");
    if (file.Read(header_.bytes.data(), job::kHeaderSize) < job::kHeaderSize) {
      return "the file is shorter than the 628-byte header";
    }
    // The entry table is printed even when the signature already refuses the package; the refusal
    // is returned only after it.
    std::optional<std::string> refusal = DescribeSignature();
    DescribeEntries();
    if (refusal) return refusal;
    return DescribePayload(file, length);
  }

  void Line(const std::string& label, const std::string& text) {
    // Labels are padded to 11 columns, so "signature" gets 2 spaces and the empty label gets 11. A
    // label of 11 characters or more still gets one space.
    out_ << label << std::string(label.size() < 11 ? 11 - label.size() : 1, ' ') << text << '\n';
  }

 private:
  std::optional<std::string> DescribeSignature() {
    std::ostringstream hex;
    for (std::size_t i = 0; i < job::kSignatureSize; ++i) {
      char byte[4];
      // Four characters hold a separating space, two hex digits and the terminator.
      std::snprintf(byte, sizeof byte, "%s%02X", i == 0 ? "" : " ", header_.bytes[i]);
      hex << byte;
    }
    Line("signature", hex.str());
    const job::PackageSignature* signature = job::MatchSignature(header_);
    if (signature == nullptr) {
      Line("device", "Unrecognized (0)");
      return "the signature is none of the eight known ones";
    }
    const auto value = static_cast<int>(signature->deviceType);
    Line("device", std::string(job::DeviceTypeName(signature->deviceType)) + " (" +
                       std::to_string(value) + "), signature " +
                       std::to_string(signature - job::KnownSignatures().data() + 1) + " of 8");
    // These two types are recognized by their signatures yet refused all the same.
    if (signature->deviceType == job::DeviceType::Morrisk ||
        signature->deviceType == job::DeviceType::Tambrel) {
      return std::string("the updater does not support ") +
             job::DeviceTypeName(signature->deviceType) + " packages";
    }
    return std::nullopt;
  }

  void DescribeEntries() {
    Line("entries", "position          id payloadChars      offset versionText");
    // The offset column is a running sum: each entry's payload is placed after the header and all
    // earlier payloads. With earlier counts of 100 and 50, the third entry is at kHeaderSize +
    // 150. A negative count can lower it, hence 64 bits.
    std::int64_t offset = job::kHeaderSize;
    for (int position = 0; position < job::kEntryCount; ++position) {
      const job::PackageEntry entry = job::ReadEntry(header_, position);
      const std::string_view version(entry.versionText.data(), entry.versionText.size());
      const bool empty = entry.id == 0 && entry.payloadChars == 0 &&
                         version.find_first_not_of('\0') == std::string_view::npos;
      char row[80];
      std::snprintf(row, sizeof row, "%8d %11d %12d %11lld ", position, entry.id,
                    entry.payloadChars, static_cast<long long>(offset));
      Line("", row + (empty ? std::string("(empty)") : Quoted(version)));
      offset += entry.payloadChars;
    }
  }

  std::optional<std::string> DescribePayload(platform::CFile& file, std::uint64_t length) {
    const std::optional<job::PayloadRegion> region =
        job::FindPayload(header_, job::kFirmwareEntryId);
    if (!region) return "no entry has the id 1";
    const std::uint32_t pairs = job::DecodedByteCount(region->payloadChars);
    Line("selected", "entry " + std::to_string(region->position) + ": offset " +
                         std::to_string(region->offset) + ", " +
                         std::to_string(region->payloadChars) + " characters, " +
                         std::to_string(pairs) + " bytes");
    if (region->offset < 0) return "the payload offset is negative";
    if (!job::PayloadWithinLimit(region->payloadChars)) {
      // The count is printed as unsigned, so a negative one shows as its unsigned value, for
      // example -1 as 4294967295.
      return std::to_string(static_cast<std::uint32_t>(region->payloadChars)) +
             " characters (unsigned) exceed the limit of 2800000";
    }
    // Characters available from the offset to the end of the file, capped at those needed. A
    // 1000-byte file, offset 900 and 80 pairs give min(100, 160) = 100, which fails the check
    // below as "100 of 160".
    const std::uint64_t present =
        length > static_cast<std::uint64_t>(region->offset)
            ? std::min<std::uint64_t>(length - static_cast<std::uint64_t>(region->offset),
                                      std::uint64_t{pairs} * 2)
            : 0;
    if (present < std::uint64_t{pairs} * 2) {
      return "the file ends inside the payload: " + std::to_string(present) + " of " +
             std::to_string(std::uint64_t{pairs} * 2) + " characters are present";
    }
    std::string text(std::size_t{pairs} * 2, '\0');
    file.SeekFromBegin(region->offset);
    file.Read(text.data(), static_cast<std::uint32_t>(text.size()));
    std::vector<std::uint8_t> image(pairs);
    job::DecodeHexText(text.data(), pairs, image.data());
    // A line break in the hex text is counted by its '\n'.
    const auto lineBreaks = std::count(text.begin(), text.end(), '\n');
    if (lineBreaks > 0) Line("text", std::to_string(lineBreaks) + " CR LF line breaks");
    return DescribeFrames(image);
  }

  std::optional<std::string> DescribeFrames(const std::vector<std::uint8_t>& image) {
    const auto frameBytes = static_cast<std::uint32_t>(image.size());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;  // size, count
    std::uint32_t frames = 0;
    std::uint32_t offset = 0;
    std::optional<std::string> malformed;
    // Each step takes one frame whose size FrameSizeAt reads at `offset`. Sizes that repeat in a
    // row merge into one run, so sizes 10, 10, 12, 10 give runs 2 x 10, 1 x 12, 1 x 10.
    while (offset < frameBytes) {
      const std::optional<std::uint32_t> size = job::FrameSizeAt(image.data(), frameBytes, offset);
      if (!size) {
        // A frame's declared size is its big-endian 2-byte length plus 2.
        malformed = frameBytes - offset == 1
                        ? "a lone byte at offset " + std::to_string(offset) + " ends the image"
                        : "the frame at offset " + std::to_string(offset) + " declares " +
                              std::to_string(image[offset] * 256 + image[offset + 1] + 2) +
                              " bytes, only " + std::to_string(frameBytes - offset) + " remain";
        break;
      }
      if (runs.empty() || runs.back().first != *size) runs.emplace_back(*size, 0);
      ++runs.back().second;
      ++frames;
      offset += *size;
    }
    std::ostringstream summary;
    // With a malformed tail, only the frames before it are counted, and they are called "whole".
    summary << frames << (malformed ? " whole" : "") << " frames";
    for (std::size_t i = 0; i < runs.size() && i < kListedFrameRuns; ++i) {
      summary << (i == 0 ? ": " : ", ") << runs[i].second << " x " << runs[i].first;
    }
    if (runs.size() > kListedFrameRuns) summary << ", ... " << runs.size() << " runs in all";
    // An empty image has no runs and prints just "0 frames".
    if (!runs.empty()) summary << " bytes";
    Line("frames", summary.str());
    return malformed;
  }

  std::string path_;
  std::ostream& out_;
  job::PackageHeader header_;
};

}  // namespace

int InspectPackage(const std::string& path, std::ostream& out) {
  Report report(path, out);
  const std::optional<std::string> reason = report.Describe();
  // The loader runs even when the report found a reason; its own verdict decides the exit status.
  const LoaderVerdict verdict = RunLoader(path);
  std::string debug;
  for (const std::string& text : verdict.debugStrings) {
    // Debug strings are quoted one by one and separated by spaces.
    if (!debug.empty()) debug += ' ';
    debug += Quoted(text);
  }
  report.Line("debug", debug.empty() ? "none" : debug);
  if (verdict.loaded) {
    report.Line("updater", "loads it");
    return 0;
  }
  if (verdict.fileError) {
    report.Line("updater", "stops with a file error: " + Quoted(*verdict.fileError));
  } else {
    // A refusal that showed no message prints as an empty quoted text.
    report.Line("updater", "refuses it: " + Quoted(verdict.message.value_or("")));
  }
  // The report may find no reason the loader agrees with; this line then says inspect found none.
  report.Line("why", reason.value_or("(not found by inspect)"));
  return 1;
}

int WriteLoadedImage(const std::string& path, const std::string& imagePath, std::ostream& err) {
  const LoaderVerdict verdict = RunLoader(path);
  if (!verdict.loaded) {
    err << "ovrin-pkg: the updater refuses " << path << ": "
        << Quoted(verdict.fileError.value_or(verdict.message.value_or(""))) << '\n';
    return 1;
  }
  // OUT is opened only after the loader accepts the package, so a refusal leaves any existing OUT
  // untouched.
  std::ofstream out(cli::PathArgument(imagePath), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(verdict.image.data()),
            static_cast<std::streamsize>(verdict.image.size()));
  // The stream state covers both a failed open and a failed write.
  if (!out) {
    err << "ovrin-pkg: cannot write " << imagePath << '\n';
    return 1;
  }
  return 0;
}

}  // namespace pkg
