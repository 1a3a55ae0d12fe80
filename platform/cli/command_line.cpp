/*
 * Parses a program's arguments with getopt_long: each program option becomes a table row whose id
 * is 257 plus its index, and the frame adds --help and --version where those names are free.
 * ParseOptions runs getopt_long over a fresh argv, calls each matched option's take and keeps only
 * the operands, which Take, TakeRest and ExpectDone then use up in order. Help and version
 * requests reach ParseCommandLine as private exception types, and it turns them, like usage
 * errors, into an exit status.
 */
#include "platform/cli/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <utility>

namespace cli {
namespace {

// Thrown out of the parse callback so that nothing after the request runs.
struct HelpAsked {};
struct VersionAsked {};

constexpr int kHelpId = 'h';
constexpr int kVersionId = 256;
// Program ids start above every char value and above kVersionId, so an id below 257 is the frame's
// or an error; the third option, index 2, gets 259.
constexpr int kFirstOptionId = 257;

// getopt_long's table: the program's options, then the frame's own that they leave free.
std::vector<option> OptionTable(const std::vector<Option>& options) {
  std::vector<option> table;
  for (std::size_t i = 0; i < options.size(); ++i) {
    table.push_back({options[i].name.c_str(),
                     options[i].takesValue ? required_argument : no_argument, nullptr,
                     kFirstOptionId + static_cast<int>(i)});
  }
  // A program option named help or version takes that long name over, yet -h stays the frame's,
  // since "h" is always among the short options.
  const auto free = [&](std::string_view name) {
    return std::none_of(options.begin(), options.end(),
                        [&](const Option& taken) { return taken.name == name; });
  };
  if (free("help")) table.push_back({"help", no_argument, nullptr, kHelpId});
  if (free("version")) table.push_back({"version", no_argument, nullptr, kVersionId});
  table.push_back({nullptr, 0, nullptr, 0});
  return table;
}

// Ids with no named row are short option characters: optopt 'x' gives "-x".
std::string OptionName(const std::vector<option>& table, int id) {
  for (const option& known : table) {
    if (known.name != nullptr && known.val == id) return std::string("--") + known.name;
  }
  return std::string("-") + static_cast<char>(id);
}

// What getopt_long found wrong at `word`, the word it stopped at.
UsageError Refusal(const std::vector<option>& table, int id, const char* word) {
  if (id == ':') return UsageError(OptionName(table, optopt) + " needs a value");
  if (optopt == 0) return UsageError(std::string("unknown option: ") + word);
  // A long option's own id: a value given to a switch.
  const std::string name = OptionName(table, optopt);
  // An unknown short option also reaches here with its character in optopt, so OptionName gives
  // "-x" rather than a long name.
  return UsageError(name.starts_with("--") ? name + " takes no value" : "unknown option: " + name);
}

}  // namespace

const char* ProgramVersion() {
  return OVRIN_VERSION;
}

Option Switch(std::string name, bool& on) {
  return Switch(std::move(name), [&on] { on = true; });
}

Option Switch(std::string name, std::function<void()> act) {
  return {std::move(name), false, [act = std::move(act)](const std::string&) { act(); }};
}

Option Text(std::string name, std::string& value) {
  return Value(std::move(name), [&value](const std::string& text) { value = text; });
}

Option Value(std::string name, std::function<void(const std::string& value)> take) {
  return {std::move(name), true, std::move(take)};
}

CommandLine::CommandLine(int argc, char** argv)
    : program_(argc > 0 ? argv[0] : ""), words_(argv + std::min(argc, 1), argv + argc) {}

void CommandLine::TakeOptions(const std::vector<Option>& options) {
  ParseOptions(options, false);
  // Every later ParseOptions returns at once, so whatever words remain are operands.
  optionsEnded_ = true;
}

void CommandLine::TakeOptionsBeforeCommand(const std::vector<Option>& options) {
  ParseOptions(options, true);
}

void CommandLine::ParseOptions(const std::vector<Option>& options, bool beforeCommand) {
  if (optionsEnded_) return;
  const std::vector<option> table = OptionTable(options);
  // A fresh argv over words_ on each call, since getopt_long reorders it and words_ afterwards
  // holds only operands.
  std::vector<char*> argv{program_.data()};
  for (std::string& word : words_) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size()) - 1;
  // "+": stop at the first operand, the command. ":": a missing value is told apart from an
  // unknown option. optind 0 starts getopt afresh, in glibc and in the mingw-w64 CRT alike.
  const char* shortOptions = beforeCommand ? "+:h" : ":h";
  // opterr 0 keeps getopt from printing; its errors come back as '?' or ':'.
  opterr = 0;
  optind = 0;
  for (;;) {
    const int before = std::max(optind, 1);
    const int id = getopt_long(argc, argv.data(), shortOptions, table.data(), nullptr);
    if (id == -1) {
      // Stopped before the command only moves on over a "--".
      optionsEnded_ = beforeCommand && optind > before;
      break;
    }
    if (id == kHelpId) throw HelpAsked{};
    if (id == kVersionId) throw VersionAsked{};
    if (id < kFirstOptionId) throw Refusal(table, id, argv[optind - 1]);
    // The id maps back by index: 259 takes options[2].
    const Option& taken = options[static_cast<std::size_t>(id - kFirstOptionId)];
    taken.take(taken.takesValue ? optarg : "");
  }
  // getopt_long has put the operands last, in their order.
  std::vector<std::string> operands(argv.begin() + optind, argv.begin() + argc);
  words_ = std::move(operands);
}

std::string CommandLine::Take(const char* what) {
  if (words_.empty()) throw UsageError(std::string("missing ") + what);
  std::string word = std::move(words_.front());
  words_.erase(words_.begin());
  return word;
}

std::vector<std::string> CommandLine::TakeRest() {
  return std::exchange(words_, {});
}

void CommandLine::ExpectDone() const {
  if (!words_.empty()) throw UsageError("unexpected argument: " + words_.front());
}

std::optional<int> ParseCommandLine(int argc, char** argv, const Program& program,
                                    const std::function<void(CommandLine&)>& parse,
                                    std::ostream& out, std::ostream& err) {
  try {
    CommandLine line(argc, argv);
    parse(line);
    return std::nullopt;
  } catch (const HelpAsked&) {
    out << program.usage;
  } catch (const VersionAsked&) {
    out << program.name << ' ' << ProgramVersion() << '\n';
  } catch (const UsageError& error) {
    err << program.name << ": " << error.what() << '\n' << program.usage;
    return kUsageStatus;
  }
  return 0;
}

int RunCommandLine(int argc, char** argv, const Program& program,
                   const std::function<int(CommandLine&)>& run, std::ostream& out,
                   std::ostream& err) {
  int status = kFailedStatus;
  try {
    // Only when parsing goes on does status hold run's return; errors from run other than usage
    // errors reach the catch below.
    return ParseCommandLine(
               argc, argv, program, [&](CommandLine& line) { status = run(line); }, out, err)
        .value_or(status);
  } catch (const std::exception& error) {
    err << program.name << ": " << error.what() << '\n';
    return kFailedStatus;
  }
}

}  // namespace cli
