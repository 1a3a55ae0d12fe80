// ovrin-pkg: builds firmware packages and shows what a package holds.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/cli/arguments.h"
#include "platform/cli/command_line.h"
#include "tools/pkg/package_inspector.h"
#include "tools/pkg/package_maker.h"

namespace {

using cli::CommandLine;
using cli::UsageError;

// --frames builds images up to this size; larger ones serve no package.
constexpr std::uint64_t kMaxFramesImageBytes = 64ull * 1024 * 1024;

const char kUsage[] =
    "usage:\n"
    "  ovrin-pkg make --type TYPE [OPTIONS] IMAGE OUT\n"
    "  ovrin-pkg make --type TYPE --frames N:SIZE [OPTIONS] OUT\n"
    "  ovrin-pkg inspect PACKAGE\n"
    "  ovrin-pkg image PACKAGE OUT\n"
    "  ovrin-pkg --help | --version\n"
    "\n"
    "make builds a package whose entry with id 1 holds the binary IMAGE as hex text.\n"
    "  --type TYPE           keyboard, kestrane, kestrane-alt (the second Kestrane signature),\n"
    "                        joystick, reader-a, reader-b, morrisk, tambrel or unknown\n"
    "  --frames N:SIZE       instead of IMAGE: N well-formed frames of SIZE bytes each\n"
    "                        (SIZE = L + 2, from 2 to 65537), data bytes a fixed pattern\n"
    "  --version TEXT        the entry's versionText, at most 14 characters, padded with spaces\n"
    "                        (default V1.00-20261211)\n"
    "  --entry-position K    put the entry at table position K (0 to 6), after K filler\n"
    "                        entries with other ids and payloads of their own\n"
    "  --extra-entry ID      add an entry with this id and a payload of its own after it\n"
    "                        (1 makes a package with two entries of id 1)\n"
    "  --trailing TEXT       append TEXT after the last payload, outside every entry\n"
    "  --line-breaks         write a 0x00 byte of the image as CR LF once a line holds 16 bytes\n"
    "                        or more; the updater decodes CR LF as 0x00, so the image stays\n"
    "                        the same (an image without 0x00 bytes gets no line breaks)\n"
    "  --entry-id ID         the entry's id instead of 1 (anything else: no entry to send)\n"
    "  --payload-chars N     declare N payload characters whatever the text holds (to make\n"
    "                        oversized, negative or truncated fixtures)\n"
    "inspect prints the signature, device type, entry table, selected payload, frames and\n"
    "  whether the updater loads the package, or the message it shows and why;\n"
    "  exit status 0 when it would load it, 1 when not.\n"
    "image writes the image that the updater would load from PACKAGE to OUT.\n"
    "Options go before or after the files; --opt=VALUE is --opt VALUE; -- ends the options.\n"
    "Bad arguments: this text and exit status 2.\n";

// One --frames request: `count` frames of `frameSize` bytes each, the size counting the 2 length
// bytes as well (SIZE = L + 2 in the usage).
struct FrameRun {
  std::uint32_t count;
  std::uint32_t frameSize;
};

FrameRun ParseFrames(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) throw UsageError("--frames takes N:SIZE");
  // N is limited only by its type. SIZE runs from 2 to 65537, the smallest and largest frame a
  // 16-bit L allows (0 + 2 and 65535 + 2).
  const FrameRun run{
      cli::NumberArgument<std::uint32_t>(text.substr(0, colon), "--frames N"),
      cli::NumberArgument<std::uint32_t>(text.substr(colon + 1), "--frames SIZE", 2, 65'537)};
  // The product is taken in 64 bits. For example, 65536 frames of 65537 bytes make 4295032832
  // bytes, which would wrap to 65536 in 32 bits and slip under the limit.
  if (std::uint64_t{run.count} * run.frameSize > kMaxFramesImageBytes) {
    throw UsageError("--frames image larger than 64 MiB");
  }
  return run;
}

std::vector<std::uint8_t> ReadImageFile(const std::string& path) {
  std::ifstream in(cli::PathArgument(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // The whole file is read as raw bytes; an empty file gives an empty image.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The package is written beside `path` under another name and then renamed over it: a program that
// has the old package open (ovrin-flash through a shift, the dialog) keeps reading the old one
// whole, and no reader ever sees half a package.
void WritePackageFile(const std::string& path, const std::string& bytes) {
  // One error code serves every filesystem call below, so none of them throws.
  std::error_code error;
  // A link is followed, so that the file it names is replaced and the link stays.
  const std::filesystem::path given = cli::PathArgument(path);
  const std::filesystem::path target = std::filesystem::weakly_canonical(given, error);
  // weakly_canonical resolves the links along the path. If it fails, the path as given is used.
  const std::filesystem::path file = error ? given : target;
  std::string hidden = ".";
  hidden.append(file.filename().string()).append(".new");
  // For example, out/fw.pkg gets the temporary out/.fw.pkg.new, in the same directory, so the
  // rename stays inside one directory.
  const std::filesystem::path temporary = file.parent_path() / hidden;
  {
    // trunc discards whatever an earlier interrupted run left under the temporary name.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream is closed before its state is checked, so a failure while flushing also counts as
    // a write error.
    out.close();
    if (!out) {
      // The cleanup uses the error-code overload, so a failed removal cannot replace the write
      // error that is thrown next.
      std::filesystem::remove(temporary, error);
      throw std::runtime_error("cannot write " + path);
    }
  }
  // rename replaces an existing file at `file`.
  std::filesystem::rename(temporary, file, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    throw std::runtime_error("cannot write " + path + ": " + error.message());
  }
}

int Make(CommandLine& line) {
  pkg::MakeOptions options;
  std::optional<FrameRun> frames;
  line.TakeOptions({
      cli::Value("type",
                 [&](const std::string& name) {
                   // An unknown name makes FindPackageKind return null. That null is also how the
                   // missing --type check below tells that no type was given.
                   options.kind = pkg::FindPackageKind(name);
                   if (options.kind == nullptr) throw UsageError("unknown type: " + name);
                 }),
      cli::Value("frames", [&](const std::string& text) { frames = ParseFrames(text); }),
      // The entry's versionText; the program's own version is `ovrin-pkg --version`.
      cli::Value("version",
                 [&](const std::string& text) {
                   // Shorter texts are accepted here; the usage says they are padded with spaces.
                   if (text.size() > job::kVersionTextSize) {
                     throw UsageError("--version takes at most 14 characters");
                   }
                   options.versionText = text;
                 }),
      cli::Number("entry-position", options.entryPosition),
      cli::Number("extra-entry", options.extraEntryId),
      cli::Number("entry-id", options.entryId),
      cli::Number("payload-chars", options.declaredPayloadChars),
      cli::Text("trailing", options.trailing),
      cli::Switch("line-breaks", options.lineBreaks),
  });
  const std::vector<std::string> files = line.TakeRest();
  if (options.kind == nullptr) throw UsageError("make needs --type");
  // The extra entry goes right after the chosen one, so it needs a free slot: positions run up to
  // kEntryCount - 1 alone, or kEntryCount - 2 with any nonzero --extra-entry.
  const int lastPosition = job::kEntryCount - (options.extraEntryId ? 2 : 1);
  if (options.entryPosition < 0 || options.entryPosition > lastPosition) {
    throw UsageError("--entry-position must be 0 to " + std::to_string(lastPosition));
  }
  // The file count checks run only after every option is taken, so options may stand before or
  // after the files.
  if (files.size() != (frames ? 1u : 2u)) {
    throw UsageError(frames ? "make --frames takes OUT only" : "make takes IMAGE and OUT");
  }
  const std::vector<std::uint8_t> image =
      frames ? pkg::FramesImage(frames->count, frames->frameSize) : ReadImageFile(files[0]);
  WritePackageFile(files.back(), pkg::BuildPackage(options, image));
  return 0;
}

int Run(CommandLine& line) {
  // No options of its own are taken before the command word.
  line.TakeOptionsBeforeCommand({});
  const std::string command = line.Take("command");
  if (command == "make") return Make(line);
  if (command == "inspect" || command == "image") {
    line.TakeOptions({});
    const std::string package = line.Take("PACKAGE");
    const std::optional<std::string> out =
        command == "image" ? std::optional(line.Take("OUT")) : std::nullopt;
    line.ExpectDone();
    // `image` reports problems on stderr; `inspect` writes its whole report to stdout.
    return out ? pkg::WriteLoadedImage(package, *out, std::cerr)
               : pkg::InspectPackage(package, std::cout);
  }
  throw UsageError("unknown command: " + command);
}

}  // namespace

int main(int argc, char** argv) {
  cli::ProgramArguments arguments(argc, argv);
  return cli::RunCommandLine(arguments.Count(), arguments.Values(), {"ovrin-pkg", kUsage}, Run);
}
