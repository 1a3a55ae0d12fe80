#include "app/flash/options.h"

#include <charconv>
#include <set>
#include <string_view>

namespace flash {
namespace {

bool ParseCount(std::string_view text, int low, int& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty() && value >= low;
}

// What is wrong with the parsed options, or "".
std::string Check(const FlashOptions& options, const win::PortResolver& comResolver) {
  const SuperviseOptions& supervise = options.supervise;
  if (options.package.empty()) return "no PACKAGE";
  if (supervise.watch && !supervise.ports.empty()) return "--watch takes no PORT";
  if (!supervise.watch && supervise.ports.empty()) return "no PORT";
  std::set<std::string> seen;
  for (const std::string& port : supervise.ports) {
    if (!TargetFor(port, comResolver)) return "not a port: " + port + " (COM<n> or a device path)";
    if (!seen.insert(port).second) return "port given twice: " + port;
  }
  return {};
}

}  // namespace

std::variant<FlashOptions, std::string> ParseOptions(int argc, char** argv,
                                                     const win::PortResolver& comResolver) {
  FlashOptions options;
  SuperviseOptions& supervise = options.supervise;
  bool watchDirGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    const bool hasValue = i + 1 < argc;
    if (word == "--json") {
      options.json = true;
    } else if (word == "--watch") {
      supervise.watch = true;
    } else if (word == "--retries") {
      if (!hasValue || !ParseCount(argv[++i], 0, supervise.retries)) {
        return "--retries needs a number from 0";
      }
    } else if (word == "--stall-seconds") {
      if (!hasValue || !ParseCount(argv[++i], 1, supervise.stallSeconds)) {
        return "--stall-seconds needs a number from 1";
      }
    } else if (word == "--watch-dir") {
      if (!hasValue) return "--watch-dir needs a folder";
      supervise.watchFolder = argv[++i];
      watchDirGiven = true;
    } else if (word.starts_with("--")) {
      return "unknown option " + std::string(word);
    } else if (options.package.empty()) {
      options.package = word;
    } else {
      supervise.ports.emplace_back(word);
    }
  }
  if (watchDirGiven && !supervise.watch) return "--watch-dir needs --watch";
  if (std::string wrong = Check(options, comResolver); !wrong.empty()) return wrong;
  return options;
}

}  // namespace flash
