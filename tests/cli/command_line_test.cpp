// The frame on its own: a small program's options and operands, its command, and what ends it.
#include "platform/cli/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace cli {
namespace {

// The name "prog" starts every error line, and "usage: prog\n" is the whole usage text, so each
// expected stream below is spelled out in full from these two strings.
const Program kProgram{"prog", "usage: prog\n"};

// What one parse left behind. An empty status means the frame went on to the program's own step;
// otherwise it holds the exit status the frame ended with, 0 for help and version and kUsageStatus
// for refused arguments.
struct Ended {
  std::optional<int> status;
  std::string taken;  // "OPTIONS | OPERANDS" as the program saw them, when it went on
  std::string out;
  std::string err;
};

// Runs `parse` over `words` as prog's command line.
Ended Parse(std::vector<std::string> words, const std::function<std::string(CommandLine&)>& parse) {
  // argv[0] is the program's own word, so callers pass only the arguments and argc counts one
  // more: {"a"} becomes argc 2.
  words.insert(words.begin(), "prog");
  std::vector<char*> argv;
  // argv holds pointers into the strings of `words`, so `words` must not grow or shrink from here
  // until ParseCommandLine returns.
  for (std::string& word : words) argv.push_back(word.data());
  // Ends argv with a null pointer, as the argv that main receives does.
  argv.push_back(nullptr);
  Ended ended;
  std::ostringstream out;
  std::ostringstream err;
  // `taken` is only set when the frame calls back into the program; when it ends early with help,
  // version or a refusal, `taken` stays empty and `status` tells why.
  ended.status = ParseCommandLine(
      static_cast<int>(words.size()), argv.data(), kProgram,
      [&](CommandLine& line) { ended.taken = parse(line); }, out, err);
  ended.out = out.str();
  ended.err = err.str();
  return ended;
}

// Puts a space before each word, so {} gives "" and {"a", "b"} gives " a b"; the expected strings
// rely on this to read "name=- |" with no operands and "name=- | a b" with two.
std::string Joined(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) joined += " " + word;
  return joined;
}

// prog [--flag] [--name TEXT] [--count N (0 to 9)] OPERAND...
std::string TakeAll(CommandLine& line) {
  bool flag = false;
  // "-" marks a name never given, so it stays distinct from the empty value that "--name=" sets.
  std::string name = "-";
  std::optional<int> count;
  // All three options are taken in one call, wherever they stand among the operands, and a count
  // outside 0 to 9 is refused.
  line.TakeOptions({Switch("flag", flag), Text("name", name), Number("count", count, 0, 9)});
  // For {"a", "--flag", "b"} this gives "flag " + "name=-" + " |" + " a b", which is "flag name=-
  // | a b"; with no count the count part is left out.
  return std::string(flag ? "flag " : "") + "name=" + name +
         (count ? " count=" + std::to_string(*count) : "") + " |" + Joined(line.TakeRest());
}

// prog [--root DIR] COMMAND [--root DIR] [--version TEXT] OPERAND...: --root before or after the
// command, and a --version of the command's own.
std::string TakeCommand(CommandLine& line) {
  std::string root = "-";
  std::string version = "-";
  // The same option is passed both before and after the command, so `root` is set on either side
  // of it.
  const Option rootOption = Text("root", root);
  // Before the command only --root is the program's; a --version there is the frame's own and
  // prints the version, and "--version=V2" there is refused as taking no value.
  line.TakeOptionsBeforeCommand({rootOption});
  // With no operand left this refuses with "missing COMMAND"; after "--" the next word is taken as
  // the command even when it looks like an option.
  const std::string command = line.Take("COMMAND");
  // After the command --version is a text option of the command's own, as {"make", "a",
  // "--root=r", "--version", "V2"} shows.
  line.TakeOptions({rootOption, Text("version", version)});
  return "root=" + root + " version=" + version + " | " + command + Joined(line.TakeRest());
}

struct Case {
  std::vector<std::string> words;
  std::string taken;
};

TEST(CommandLine, OptionsAnywhereBeforeTheirEndAndOperandsInTheirOrder) {
  // "--count=07" reads as 7, a lone "-" is an operand, and after "--" every word is an operand, a
  // later "--" included.
  const Case cases[] = {
      {{}, "name=- |"},
      {{"a", "--flag", "b"}, "flag name=- | a b"},
      {{"--name=x y", "--count", "3", "a"}, "name=x y count=3 | a"},
      {{"--name", "--flag"}, "name=--flag |"},  // a value is the next word, whatever it is
      {{"--name="}, "name= |"},
      {{"a", "--", "--flag", "-h", "--"}, "name=- | a --flag -h --"},
      {{"-", "--count=07"}, "name=- count=7 | -"},
  };
  for (const Case& c : cases) {
    const Ended ended = Parse(c.words, TakeAll);
    // On a failure the words and whatever the frame wrote to standard error are printed with it.
    EXPECT_EQ(ended.status, std::nullopt) << Joined(c.words) << ended.err;
    EXPECT_EQ(ended.taken, c.taken) << Joined(c.words);
  }
}

TEST(CommandLine, GlobalOptionsGoBeforeOrAfterTheCommand) {
  // {"--", "--root", "r"} makes "--root" the command and "r" its operand, so root stays "-".
  const Case cases[] = {
      {{"--root", "r", "make", "a"}, "root=r version=- | make a"},
      {{"make", "a", "--root=r", "--version", "V2"}, "root=r version=V2 | make a"},
      {{"--", "--root", "r"}, "root=- version=- | --root r"},
      {{"make", "--", "--root", "r"}, "root=- version=- | make --root r"},
  };
  for (const Case& c : cases) {
    const Ended ended = Parse(c.words, TakeCommand);
    EXPECT_EQ(ended.status, std::nullopt) << Joined(c.words) << ended.err;
    EXPECT_EQ(ended.taken, c.taken) << Joined(c.words);
  }
}

struct Refusal {
  std::vector<std::string> words;
  std::string message;
};

TEST(CommandLine, BadArgumentsEndWithTheMessageTheUsageAndStatusTwo) {
  // Each refusal goes to standard error as "prog: " + message + "\n" + usage, with nothing on
  // standard output; an empty count value is refused like any other non-number.
  const Refusal cases[] = {
      {{"--bogus"}, "unknown option: --bogus"},
      {{"a", "--bogus=1"}, "unknown option: --bogus=1"},
      {{"-x"}, "unknown option: -x"},
      {{"--name"}, "--name needs a value"},
      {{"--flag=1"}, "--flag takes no value"},
      {{"--help=1"}, "--help takes no value"},
      {{"--count", "10"}, "--count needs a whole number from 0 to 9, not '10'"},
      {{"--count=-1"}, "--count needs a whole number from 0 to 9, not '-1'"},
      {{"--count", ""}, "--count needs a whole number from 0 to 9, not ''"},
  };
  for (const Refusal& c : cases) {
    const Ended ended = Parse(c.words, TakeAll);
    EXPECT_EQ(ended.status, kUsageStatus) << Joined(c.words);
    EXPECT_EQ(ended.err, "prog: " + c.message + "\nusage: prog\n") << Joined(c.words);
    EXPECT_EQ(ended.out, "");
  }
  // These go through TakeCommand, where the refusal comes from the command's step or from the
  // options before it.
  const Refusal commandCases[] = {
      {{}, "missing COMMAND"},
      {{"--version=V2", "make"}, "--version takes no value"},  // the frame's, before the command
      {{"--root"}, "--root needs a value"},
  };
  for (const Refusal& c : commandCases) {
    const Ended ended = Parse(c.words, TakeCommand);
    EXPECT_EQ(ended.status, kUsageStatus) << Joined(c.words);
    EXPECT_EQ(ended.err, "prog: " + c.message + "\nusage: prog\n") << Joined(c.words);
  }
}

TEST(CommandLine, HelpAndVersionEndWithStatusZero) {
  struct Asked {
    std::vector<std::string> words;
    std::string out;
  };
  // Help wins wherever it stands: {"a", "-h", "--bogus"} ends with the usage and status 0, so -h
  // is acted on before --bogus is refused; --version before the command prints the version even
  // with a command after it.
  const Asked cases[] = {
      {{"--help"}, "usage: prog\n"},
      {{"a", "-h", "--bogus"}, "usage: prog\n"},
      {{"--root", "r", "--help"}, "usage: prog\n"},
      {{"make", "--help"}, "usage: prog\n"},
      {{"--version"}, "prog " OVRIN_VERSION "\n"},
      {{"--root", "r", "--version", "make"}, "prog " OVRIN_VERSION "\n"},
  };
  for (const Asked& c : cases) {
    const Ended ended = Parse(c.words, TakeCommand);
    EXPECT_EQ(ended.status, 0) << Joined(c.words);
    EXPECT_EQ(ended.out, c.out) << Joined(c.words);
    EXPECT_EQ(ended.err, "");
  }
}

// RunCommandLine tells three endings apart: the work's own status passes through, any other
// exception ends with kFailedStatus and the message alone, and a UsageError ends with kUsageStatus
// and the usage after the message.
TEST(CommandLine, RunTellsAFailureApartFromBadArguments) {
  char program[] = "prog";
  char* argv[] = {program, nullptr};
  // Each call gets fresh streams, so one run's standard error never shows in the next.
  const auto run = [&](const std::function<int()>& work) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunCommandLine(
        1, argv, kProgram, [&](CommandLine&) { return work(); }, out, err);
    return std::make_pair(status, err.str());
  };
  EXPECT_EQ(run([] { return 7; }), std::make_pair(7, std::string()));
  EXPECT_EQ(run([]() -> int { throw std::runtime_error("cannot read x"); }),
            std::make_pair(kFailedStatus, std::string("prog: cannot read x\n")));
  EXPECT_EQ(run([]() -> int { throw UsageError("make needs --type"); }),
            std::make_pair(kUsageStatus, std::string("prog: make needs --type\nusage: prog\n")));
}

}  // namespace
}  // namespace cli
