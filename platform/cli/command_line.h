// The command-line frame that ovrin-pkg and ovrin-comports share: the words after the program's
// name taken one by one, a usage error that prints the usage, and the exit statuses.
#pragma once

#include <cstddef>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace cli {

inline constexpr int kFailedStatus = 1;
inline constexpr int kUsageStatus = 2;

// Bad arguments: the usage follows the message, and the status is kUsageStatus.
struct UsageError {
  std::string what;
};

class Arguments {
 public:
  Arguments(int argc, char** argv) : items_(argv + 1, argv + argc) {}
  bool Done() const { return next_ >= items_.size(); }
  const std::string& Peek() const { return items_[next_]; }
  bool TakeIf(const std::string& option) {
    if (Done() || items_[next_] != option) return false;
    ++next_;
    return true;
  }
  std::string Take(const char* what) {
    if (Done()) throw UsageError{std::string("missing ") + what};
    return items_[next_++];
  }
  void ExpectDone() const {
    if (!Done()) throw UsageError{"unexpected argument: " + items_[next_]};
  }

 private:
  std::vector<std::string> items_;
  std::size_t next_ = 0;
};

// Runs `run` over the arguments: its status, or kUsageStatus with the usage after a usage error,
// or kFailedStatus after any other error, each error told on standard error under `program`.
// --help (or -h) as the first word prints the usage.
template <typename Run>
int RunCommandLine(int argc, char** argv, const char* program, const char* usage, Run run) {
  Arguments args(argc, argv);
  if (args.TakeIf("--help") || args.TakeIf("-h")) {
    std::cout << usage;
    return 0;
  }
  try {
    return run(args);
  } catch (const UsageError& error) {
    std::cerr << program << ": " << error.what << "\n" << usage;
    return kUsageStatus;
  } catch (const std::exception& error) {
    std::cerr << program << ": " << error.what() << '\n';
    return kFailedStatus;
  }
}

}  // namespace cli
