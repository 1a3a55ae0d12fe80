#include "app/flash/options.h"

#include <set>

namespace flash {
namespace {

using cli::UsageError;

void Check(const FlashOptions& options, const win::PortResolver& comResolver) {
  const SuperviseOptions& supervise = options.supervise;
  if (options.package.empty()) throw UsageError("no PACKAGE");
  if (supervise.watch && !supervise.ports.empty()) throw UsageError("--watch takes no PORT");
  if (!supervise.watch && supervise.ports.empty()) throw UsageError("no PORT");
  std::set<std::string> seen;
  for (const std::string& port : supervise.ports) {
    if (!TargetFor(port, comResolver)) {
      throw UsageError("not a port: " + port + " (COM<n> with n from 1 to " +
                       std::to_string(cli::kLastComNumber) + ", or a device path)");
    }
    if (!seen.insert(PortName(port)).second) throw UsageError("port given twice: " + port);
  }
}

}  // namespace

FlashOptions ParseOptions(cli::CommandLine& line, const win::PortResolver& comResolver) {
  FlashOptions options;
  SuperviseOptions& supervise = options.supervise;
  bool watchDirGiven = false;
  line.TakeOptions({
      cli::Switch("json", options.json),
      cli::Switch("watch", supervise.watch),
      cli::Number("retries", supervise.retries, 0),
      cli::Number("stall-seconds", supervise.stallSeconds, 1),
      cli::Value("watch-dir",
                 [&](const std::string& folder) {
                   supervise.watchFolder = folder;
                   watchDirGiven = true;
                 }),
  });
  if (!line.Done()) options.package = line.Take("PACKAGE");
  supervise.ports = line.TakeRest();
  if (watchDirGiven && !supervise.watch) throw UsageError("--watch-dir needs --watch");
  Check(options, comResolver);
  return options;
}

}  // namespace flash
