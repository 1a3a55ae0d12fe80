// Every program's command line through the frame: --help, -h and --version end with status 0,
// bad arguments with the message, the usage and status 2; and the cases each program's users
// meet.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace cli {
namespace {

using testsupport::Ended;
using testsupport::RunToEnd;

struct ProgramCase {
  const char* path;
  std::string name;
};

const ProgramCase kPrograms[] = {
    {OVRIN_PKG_PATH, "ovrin-pkg"},     {OVRIN_COMPORTS_PATH, "ovrin-comports"},
    {OVRIN_FLASH_PATH, "ovrin-flash"}, {OVRIN_DEVSIM_PATH, "ovrin-devsim"},
#ifdef OVRIN_DEMO_PATH
    {OVRIN_DEMO_PATH, "ovrin-demo"},
#endif
};

TEST(Programs, HelpAndVersionEndWithStatusZeroAndBadArgumentsWithTwo) {
  for (const ProgramCase& program : kPrograms) {
    SCOPED_TRACE(program.name);
    const Ended help = RunToEnd({program.path, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("usage:")) << help.out;
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(RunToEnd({program.path, "-h"}).out, help.out);

    const Ended version = RunToEnd({program.path, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, program.name + " " OVRIN_VERSION "\n");

    const Ended bad = RunToEnd({program.path, "--no-such-option"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, program.name + ": unknown option: --no-such-option\n" + help.out);
    EXPECT_EQ(bad.out, "");
  }
}

struct LineCase {
  std::vector<std::string> words;
  int status;
  std::string said;  // on standard error, or on standard output for status 0
};

TEST(Programs, EachTakesItsOwnOptionsTheSameWay) {
  const testsupport::TempDir folder;
  const std::string root = folder.Path().string();
  const LineCase cases[] = {
      // --opt=VALUE, a number refused by name, and an option taken before the operands.
      {{OVRIN_FLASH_PATH, "--retries=3", "--stall-seconds=5", "firmware.pkg"}, 2, "no PORT"},
      {{OVRIN_FLASH_PATH, "--retries=x", "firmware.pkg", "COM1"}, 2, "--retries needs a whole"},
      {{OVRIN_FLASH_PATH, "firmware.pkg", "COM0"}, 2, "not a port: COM0"},
      {{OVRIN_DEVSIM_PATH, "--idle-ms=0"}, 2, "--idle-ms needs a whole number from 1"},
      // --root belongs to the program: after the command too, and --help after it.
      {{OVRIN_COMPORTS_PATH, "list", "--root", root}, 0, "No USB serial adapter"},
      {{OVRIN_COMPORTS_PATH, "--root", root, "--help"}, 0, "usage:"},
      {{OVRIN_COMPORTS_PATH, "--root", root, "forget", "COM3x"}, 2, "not a COM name: 'COM3x'"},
      // After "--" a word that looks like an option is a file.
      {{OVRIN_PKG_PATH, "inspect", "--", "-h"}, 1, ""},
      // make's --version is the entry's version text, the program's before the command.
      {{OVRIN_PKG_PATH, "make", "--version", "V2"}, 2, "make needs --type"},
#ifdef OVRIN_DEMO_PATH
      {{OVRIN_DEMO_PATH, "--drive", "firmware.pkg"}, 2, "--port is needed"},
#endif
  };
  for (const LineCase& c : cases) {
    const Ended ended = RunToEnd(c.words);
    const std::string& said = c.status == 0 ? ended.out : ended.err;
    EXPECT_EQ(ended.status, c.status) << c.words[1] << ended.err;
    EXPECT_NE(said.find(c.said), std::string::npos) << c.words[1] << ": " << said;
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace cli
