// The command-line frame of every program: GNU options over getopt_long (--name VALUE and
// --name=VALUE, among the operands, until "--"), --help (-h) and --version, and one exit status
// for bad arguments.
#pragma once

#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/cli/values.h"

namespace cli {

inline constexpr int kFailedStatus = 1;
inline constexpr int kUsageStatus = 2;

struct Program {
  const char* name;   // heads every message; --version prints it with the version
  const char* usage;  // --help prints it; every usage error ends with it
};

// The version every program of the project carries (--version prints it).
const char* ProgramVersion();

// An option of the program: a switch, or one that takes a value.
struct Option {
  std::string name;  // without the dashes: "retries"
  bool takesValue = false;
  std::function<void(const std::string& value)> take;  // "" for a switch
};

Option Switch(std::string name, bool& on);
Option Switch(std::string name, std::function<void()> act);
Option Text(std::string name, std::string& value);
Option Value(std::string name, std::function<void(const std::string& value)> take);

template <typename Target>
struct NumberOf {
  using type = Target;
};
template <typename Target>
struct NumberOf<std::optional<Target>> {
  using type = Target;
};

// A whole number from `low` to `high` into `value`, a number or an optional one.
template <typename Target, typename Integer = typename NumberOf<Target>::type>
Option Number(std::string name, Target& value,
              std::type_identity_t<Integer> low = std::numeric_limits<Integer>::min(),
              std::type_identity_t<Integer> high = std::numeric_limits<Integer>::max()) {
  std::string what = "--" + name;
  return Value(std::move(name),
               [&value, what = std::move(what), low, high](const std::string& text) {
                 value = NumberArgument<Integer>(text, what, low, high);
               });
}

// The words after the program's name: options taken by the program's tables, operands in turn.
// --help, -h and --version belong to the frame, unless a table has an option of that name.
class CommandLine {
 public:
  CommandLine(int argc, char** argv);

  // Takes the options among all the words still to come, up to "--"; the operands stay in their
  // order.
  void TakeOptions(const std::vector<Option>& options);
  // Takes the options up to the first operand: those of the program as a whole, before its
  // command.
  void TakeOptionsBeforeCommand(const std::vector<Option>& options);

  bool Done() const { return words_.empty(); }
  // The next operand; a usage error "missing WHAT" when there is none.
  std::string Take(const char* what);
  // The operands left, in order.
  std::vector<std::string> TakeRest();
  // A usage error when an operand is left.
  void ExpectDone() const;

 private:
  void ParseOptions(const std::vector<Option>& options, bool beforeCommand);

  std::string program_;
  std::vector<std::string> words_;  // still to come
  bool optionsEnded_ = false;       // every word left is an operand
};

// Runs `parse` over the command line. Nothing when the program goes on; the status to end with
// when --help or --version was asked (0, the text on `out`), or after a usage error
// (kUsageStatus, the message and the usage on `err`).
std::optional<int> ParseCommandLine(int argc, char** argv, const Program& program,
                                    const std::function<void(CommandLine&)>& parse,
                                    std::ostream& out = std::cout, std::ostream& err = std::cerr);

// ParseCommandLine with the program's work in it: `run` takes the command line and returns the
// status. Any other error ends it with kFailedStatus, its message on `err`.
int RunCommandLine(int argc, char** argv, const Program& program,
                   const std::function<int(CommandLine&)>& run, std::ostream& out = std::cout,
                   std::ostream& err = std::cerr);

}  // namespace cli
