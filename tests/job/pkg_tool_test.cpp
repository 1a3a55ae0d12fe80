// ovrin-pkg as a program: packages it makes, and that its inspect agrees with the loader on them.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "job/package_loader.h"
#include "tests/support/package_fixture.h"
#include "tests/support/process.h"
#include "tests/support/recording_surface.h"
#include "tests/support/temp_dir.h"
#include "tools/pkg/package_maker.h"

namespace job {
namespace {

using testsupport::Ended;
using testsupport::FileContents;
using testsupport::RecordingSurface;
using testsupport::RunToEnd;
using testsupport::TempDir;

// Fixture that drives the program at OVRIN_PKG_PATH as a child process and puts the loader's own
// verdict beside it; each test gets a fresh temporary directory `dir` for images and packages.
class PkgToolTest : public ::testing::Test {
 protected:
  // Callers pass only the subcommand and its arguments; the program path is put in front here, and
  // RunToEnd returns the exit status with the captured stdout and stderr.
  static Ended Run(std::vector<std::string> args) {
    args.insert(args.begin(), OVRIN_PKG_PATH);
    return RunToEnd(std::move(args));
  }

  // The loader's own verdict on a package: the operator message, or nothing when it loads.
  struct Verdict {
    bool loaded;
    // Empty when the surface recorded no call, or when its first call is not a message.
    std::string message;
    // The bytes the loader placed in the job, from frameBuffer up to frameBytes.
    std::vector<std::uint8_t> image;
  };
  Verdict Load(const std::string& path) {
    const auto job = std::make_unique<UpdateJob>();
    RecordingSurface surface;
    // The load's events are received here but never examined.
    JobEvents unheard;
    const bool loaded = LoadPackage(*job, path, surface, unheard) == LoadResult::Loaded;
    const std::vector<std::string> calls = surface.calls();
    // rfind with position 0 is a prefix test, and substr(8) drops the 8 characters of "message:",
    // so "message: No Respond" gives " No Respond" with its leading space, as inspect quotes it.
    const std::string message =
        calls.empty() || calls[0].rfind("message:", 0) != 0 ? std::string() : calls[0].substr(8);
    return {loaded, message, {job->frameBuffer, job->frameBuffer + job->frameBytes}};
  }

  // Turns each newline into the two characters backslash and n and keeps every other character, so
  // "A\nB" becomes "A\\nB" and a multi-line loader message fits on one report line.
  static std::string Escaped(const std::string& message) {
    std::string escaped;
    for (const char c : message) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    return escaped;
  }

  // The first report line that starts with "updater", or an empty string when there is none, which
  // then fails the comparison in the test.
  static std::string UpdaterLine(const std::string& report) {
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("updater", 0) == 0) return line;
    }
    return {};
  }

  TempDir dir;
};

// One row of the table: a trace name, the options placed between "make" and the output path, and
// whether the loader is expected to accept the result.
struct MakeCase {
  const char* name;
  std::vector<std::string> options;
  bool loads;
};

// Every kind of package the tool makes, with inspect's verdict checked against the loader's.
TEST_F(PkgToolTest, InspectAgreesWithTheLoaderOnEveryKindOfPackage) {
  // These two files are passed as make's image argument in place of --frames; their case names
  // give the verdicts they are expected to get.
  const std::string malformedImage = dir.Write("malformed.img", std::string("\x00\x05\x01", 3));
  const std::string trailingByteImage = dir.Write("trailing.img", std::string("\x00\x00\x07", 3));
  const MakeCase cases[] = {
      {"keyboard", {"--type", "keyboard", "--frames", "5:40"}, true},
      {"kestrane", {"--type", "kestrane", "--frames", "5:40"}, true},
      {"kestrane-alt", {"--type", "kestrane-alt", "--frames", "5:40"}, true},
      {"joystick", {"--type", "joystick", "--frames", "5:40"}, true},
      {"reader-a", {"--type", "reader-a", "--frames", "5:40"}, true},
      {"reader-b", {"--type", "reader-b", "--frames", "5:40"}, true},
      {"morrisk", {"--type", "morrisk", "--frames", "5:40"}, false},
      {"tambrel", {"--type", "tambrel", "--frames", "5:40"}, false},
      {"unknown", {"--type", "unknown", "--frames", "5:40"}, false},
      {"empty image", {"--type", "keyboard", "--frames", "0:2"}, true},
      {"largest image", {"--type", "keyboard", "--frames", "14000:100"}, true},
      {"largest frame", {"--type", "keyboard", "--frames", "1:65537"}, true},
      {"entry at position 2",
       {"--type", "keyboard", "--frames", "3:9", "--entry-position", "2"},
       true},
      {"entry at position 6",
       {"--type", "reader-b", "--frames", "3:9", "--entry-position", "6"},
       true},
      {"two id-1 entries", {"--type", "kestrane", "--frames", "3:9", "--extra-entry", "1"}, true},
      {"entry after the selected one",
       {"--type", "keyboard", "--frames", "3:9", "--extra-entry", "4"},
       true},
      {"trailing text", {"--type", "keyboard", "--frames", "3:9", "--trailing", "\r\n"}, true},
      {"line breaks", {"--type", "keyboard", "--frames", "40:20", "--line-breaks"}, true},
      {"version", {"--type", "kestrane", "--frames", "3:9", "--version", "V2.01-20270101"}, true},
      {"no id-1 entry", {"--type", "keyboard", "--frames", "3:9", "--entry-id", "2"}, false},
      {"oversized", {"--type", "keyboard", "--frames", "3:9", "--payload-chars", "2800002"}, false},
      {"negative size", {"--type", "joystick", "--frames", "3:9", "--payload-chars", "-2"}, false},
      {"truncated", {"--type", "keyboard", "--frames", "3:9", "--payload-chars", "100"}, false},
      {"length past the end", {"--type", "keyboard", malformedImage}, false},
      {"lone trailing byte", {"--type", "keyboard", trailingByteImage}, false},
  };
  // Every case writes the same case.pkg, so each iteration overwrites the previous package.
  for (const MakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string package = dir.PathOf("case.pkg");
    std::vector<std::string> make = {"make"};
    make.insert(make.end(), c.options.begin(), c.options.end());
    make.push_back(package);
    const Ended made = Run(make);
    // make must succeed even for packages the loader refuses; a failure here stops the whole test
    // and shows make's stderr.
    ASSERT_EQ(made.status, 0) << made.err;

    const Verdict verdict = Load(package);
    EXPECT_EQ(verdict.loaded, c.loads);
    const Ended inspected = Run({"inspect", package});
    // Inspect's exit status is checked against the loader's actual verdict rather than against
    // c.loads, so a wrong table entry fails only at the check above.
    EXPECT_EQ(inspected.status, verdict.loaded ? 0 : 1) << inspected.out;
    EXPECT_EQ(UpdaterLine(inspected.out),
              verdict.loaded ? "updater    loads it"
                             : "updater    refuses it: \"" + Escaped(verdict.message) + "\"");
    if (!verdict.loaded) {
      // A refusal report must carry a line starting with "why" and must not fall back to "not
      // found by inspect".
      EXPECT_NE(inspected.out.find("\nwhy "), std::string::npos) << inspected.out;
      EXPECT_EQ(inspected.out.find("not found by inspect"), std::string::npos) << inspected.out;
    }
  }
}

TEST_F(PkgToolTest, LoadedImageIsTheImageThePackageWasMadeFrom) {
  // The raw image is written to a file and handed to make as its image path, so the round trip is
  // checked byte for byte.
  const std::vector<std::uint8_t> image = pkg::FramesImage(300, 21);
  const std::string imagePath = dir.Write("firmware.img", std::string(image.begin(), image.end()));
  for (const char* option : {"--line-breaks", "--trailing"}) {
    SCOPED_TRACE(option);
    const std::string package = dir.PathOf("firmware.pkg");
    std::vector<std::string> make = {"make", "--type", "reader-a", "--entry-position", "1", option};
    // --trailing takes a value and --line-breaks takes none.
    if (std::string(option) == "--trailing") make.push_back("0000");
    make.insert(make.end(), {imagePath, package});
    ASSERT_EQ(Run(make).status, 0);
    // A CRLF must appear exactly when --line-breaks is given; the "0000" trailing text must not
    // bring one in.
    const std::size_t lineBreaks = FileContents(package).find("\r\n");
    EXPECT_EQ(lineBreaks != std::string::npos, std::string(option) == "--line-breaks");

    EXPECT_TRUE(Load(package).image == image);
    const std::string written = dir.PathOf("written.img");
    // The image subcommand extracts the loaded image, and it must match the source exactly.
    ASSERT_EQ(Run({"image", package, written}).status, 0);
    EXPECT_EQ(FileContents(written), std::string(image.begin(), image.end()));
  }
}

TEST_F(PkgToolTest, MakeWritesTheVersionTextAndTheFillerEntries) {
  const std::string package = dir.PathOf("version.pkg");
  ASSERT_EQ(Run({"make", "--type", "kestrane", "--frames", "2:4", "--version", "V7",
                 "--entry-position", "2", package})
                .status,
            0);
  const std::string bytes = FileContents(package);
  PackageHeader header;
  // Only the first kHeaderSize bytes are copied; ReadEntry and FindPayload read from this header
  // alone.
  std::copy_n(bytes.begin(), kHeaderSize, header.bytes.begin());
  const PackageEntry entry = ReadEntry(header, 2);
  EXPECT_EQ(entry.id, 1);
  EXPECT_EQ(entry.payloadChars, 16);
  // The version text is padded with spaces to 14 characters, "V7" plus 12; the 15-character
  // version in the bad-arguments test is rejected.
  EXPECT_EQ(std::string(entry.versionText.begin(), entry.versionText.end()), "V7            ");
  // With the entry at position 2, positions 0 and 1 hold filler entries whose id is not 1 and
  // whose payload is not empty.
  EXPECT_NE(ReadEntry(header, 0).id, 1);
  EXPECT_NE(ReadEntry(header, 1).id, 1);
  EXPECT_GT(ReadEntry(header, 0).payloadChars, 0);
  // Payloads are laid out one after another from offset 628 in entry order, so the id-1 payload
  // starts after both filler payloads.
  EXPECT_EQ(FindPayload(header, 1)->offset,
            628 + ReadEntry(header, 0).payloadChars + ReadEntry(header, 1).payloadChars);
}

TEST_F(PkgToolTest, InspectNamesTheReasonForARefusal) {
  const std::string package = dir.PathOf("short.pkg");
  ASSERT_EQ(
      Run({"make", "--type", "keyboard", "--frames", "3:9", "--payload-chars", "100", package})
          .status,
      0);
  const Ended inspected = Run({"inspect", package});
  // "--payload-chars 100" declares 100 characters, but the file holds only 54 of them, and the
  // "why" line gives both counts.
  EXPECT_NE(inspected.out.find("why        the file ends inside the payload: 54 of 100 characters"),
            std::string::npos)
      << inspected.out;
  EXPECT_NE(inspected.out.find("debug      \"Ovrin-Keyboard Firmware!!\\n\"\n"), std::string::npos)
      << inspected.out;

  // A file that does not exist still gets a report with status 1, quoting the loader's message for
  // that case.
  const Ended missing = Run({"inspect", dir.PathOf("missing.pkg")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("updater    refuses it: \" Please Choice a Update File\\n\""),
            std::string::npos)
      << missing.out;
  // The image subcommand writes nothing for a refused package and exits with status 1.
  EXPECT_EQ(Run({"image", package, dir.PathOf("never.img")}).status, 1);
}

TEST_F(PkgToolTest, BadArgumentsGetTheUsageAndStatusTwo) {
  // The image exists, so each refusal below comes from the arguments and not from a missing input.
  const std::string image = dir.Write("x.img", std::string(2, '\0'));
  const std::string out = dir.PathOf("x.pkg");
  // The list covers missing and extra operands, an unknown subcommand or option, malformed
  // --frames values, and option values or combinations that make refuses.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"frobnicate"},
      {"make", image, out},
      {"make", "--type", "toaster", image, out},
      {"make", "--type", "keyboard", image},
      {"make", "--type", "keyboard", "--frames", "3:9", image, out},
      {"make", "--type", "keyboard", "--frames", "3:1", out},
      {"make", "--type", "keyboard", "--frames", "3", out},
      {"make", "--type", "keyboard", "--frames", "x:9", out},
      {"make", "--type", "keyboard", "--version", "123456789012345", image, out},
      {"make", "--type", "keyboard", "--entry-position", "7", image, out},
      {"make", "--type", "keyboard", "--entry-position", "6", "--extra-entry", "2", image, out},
      {"make", "--type", "keyboard", "--bogus", image, out},
      {"make", "--type"},
      {"inspect"},
      {"inspect", out, out},
      {"image", out},
  };
  for (const auto& args : bad) {
    const Ended result = Run(args);
    std::string joined;
    // The joined command line is used only to label a failing expectation.
    for (const auto& arg : args) joined += arg + " ";
    EXPECT_EQ(result.status, 2) << joined;
    EXPECT_NE(result.err.find("usage:"), std::string::npos) << joined;
    EXPECT_TRUE(result.out.empty()) << joined;
  }
}

}  // namespace
}  // namespace job
