/*
 * Reads ovrin-flash's command line into FlashOptions and refuses, with a cli::UsageError, any
 * combination the run cannot start with. ParseOptions takes the switches, the package and the
 * ports, then applies --root. Check tests the cheap rules first and the ports last, since
 * CheckPorts resolves each port and looks at it in the file system through LookAtPort.
 */
#include "app/flash/options.h"

#include <map>
#include <set>

#include "app/flash/port_device.h"

namespace flash {
namespace {

using cli::UsageError;

// Each port is there, is a serial port, and is the only name of its device on the command line.
void CheckPorts(const SuperviseOptions& supervise, const win::PortResolver& comResolver) {
  std::set<std::string> names;
  for (const std::string& port : supervise.ports) {
    // This first pass compares names only, so a repeated name is reported as such before any port
    // is resolved or looked at.
    if (!names.insert(PortName(port)).second) throw UsageError("port given twice: " + port);
  }
  std::map<std::uint64_t, std::string> devices;
  for (const std::string& port : supervise.ports) {
    const std::optional<PortTarget> target = TargetFor(port, comResolver);
    if (!target) {
      throw UsageError("not a port: " + port + " (COM<n> with n from 1 to " +
                       std::to_string(cli::kLastComNumber) + ", or a device path)");
    }
    // Both the name given and the path it resolves to are shown when they differ, such as "COM3
    // (/dev/ttyUSB0)".
    const std::string shown =
        port == target->devicePath ? port : port + " (" + target->devicePath + ")";
    const PortLook look = LookAtPort(target->devicePath, supervise.root);
    if (look.kind == PortLook::Kind::Missing) {
      throw UsageError("no such port: " + shown + " does not exist");
    }
    if (look.kind == PortLook::Kind::NotSerial) {
      throw UsageError("not a serial port: " + shown + " is " + look.what);
    }
    // Keyed by look.device, so two different names that reach one device are caught. The message
    // names the port that came first on the line.
    const auto [known, added] = devices.emplace(look.device, port);
    if (!added) {
      throw UsageError("port given twice: " + known->second + " and " + port +
                       " reach the same device");
    }
  }
}

void Check(const FlashOptions& options, const win::PortResolver& comResolver) {
  const SuperviseOptions& supervise = options.supervise;
  if (options.package.empty()) throw UsageError("no PACKAGE");
  // Exactly one of --watch and PORT must be given; the next line refuses neither.
  if (!supervise.watch.empty() && !supervise.ports.empty()) {
    throw UsageError("--watch takes no PORT");
  }
  if (supervise.watch.empty() && supervise.ports.empty()) throw UsageError("no PORT");
  if (options.quiet && options.json) throw UsageError("--quiet and --json exclude each other");
  if (supervise.stallSeconds < LeastStallSeconds()) {
    throw UsageError("--stall-seconds must be at least " + std::to_string(LeastStallSeconds()) +
                     ": a device that is updated well can be quiet for " +
                     std::to_string(LeastStallSeconds() - 1) +
                     " s (a Keyboard's pause after the open, the announce's reply window and the "
                     "pause before the port is opened again), and must not be taken for hung");
  }
  // With --watch the port list is empty, so CheckPorts checks nothing.
  CheckPorts(supervise, comResolver);
}

}  // namespace

FlashOptions ParseOptions(
    cli::CommandLine& line,
    const std::function<win::PortResolver(const std::string& root)>& resolverFor,
    win::PortResolver& comResolver) {
  FlashOptions options;
  SuperviseOptions& supervise = options.supervise;
  std::optional<std::string> root;
  line.TakeOptions({
      cli::Switch("json", options.json),
      cli::Switch("quiet", options.quiet),
      cli::Value("log", [&](const std::string& path) { options.log = path; }),
      cli::Value("watch",
                 [&](const std::string& what) {
                   // One --watch may hold several comma-separated items. Each parsed item joins
                   // the watch list, while the text as typed is kept in watchGiven.
                   for (WatchItem& item : ParseWatch(what)) supervise.watch.push_back(item);
                   supervise.watchGiven.push_back(what);
                 }),
      cli::Value("root", [&](const std::string& folder) { root = folder; }),
      cli::Number("retries", supervise.retries, 0),
      cli::Number("stall-seconds", supervise.stallSeconds, 1),
  });
  // When nothing is left on the line, the package stays empty and Check reports "no PACKAGE".
  if (!line.Done()) options.package = line.Take("PACKAGE");
  supervise.ports = line.TakeRest();
  // --root is applied only after every option has been taken, so it holds wherever it stands on
  // the line. comResolver is replaced before Check, so COM names are resolved under the new root.
  if (root) {
    if (root->empty()) throw UsageError("--root needs a folder");
    supervise.root = *root;
    comResolver = resolverFor(*root);
  }
  Check(options, comResolver);
  return options;
}

}  // namespace flash
