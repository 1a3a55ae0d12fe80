// ovrin-flash: updates the devices on many serial ports at once with one package, each port in
// a process of its own running the updater's worker (README.md in this folder).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/flash/json_display.h"
#include "app/flash/options.h"
#include "app/flash/port_process.h"
#include "app/flash/reasons.h"
#include "app/flash/terminal_display.h"
#include "app/flash/text_display.h"
#include "platform/cli/arguments.h"

namespace {

// What standard output shows, and the log beside it.
std::unique_ptr<flash::Display> DisplayFor(const flash::FlashOptions& options,
                                           flash::OutputStream& out, flash::OutputStream* log,
                                           const std::string& runId) {
  std::vector<std::unique_ptr<flash::Display>> displays;
  if (options.json) {
    displays.push_back(flash::MakeJsonDisplay(out, runId));
  } else if (options.quiet) {
    displays.push_back(flash::MakeQuietDisplay());
  } else if (out.IsTerminal()) {
    displays.push_back(flash::MakeTerminalDisplay(out, !options.supervise.watch.empty()));
  } else {
    displays.push_back(flash::MakePlainDisplay(out));
  }
  if (log != nullptr) displays.push_back(flash::MakeJsonDisplay(*log, runId));
  return flash::AllOf(std::move(displays));
}

}  // namespace

int main(int argc, char** argv) {
  cli::ProgramArguments arguments(argc, argv);
  // On Windows each port's process is this program started again.
  if (const std::optional<int> status = flash::RunAsPortProcess(arguments.Words())) {
    return *status;
  }
  // COM<n> reaches what the updater's port list reaches, or the same under --root.
  win::PortResolver comResolver = win::DefaultPortResolver;
  const auto resolverFor = [](const std::string& root) {
    return win::DeviceFolderResolver(root + "/dev");
  };
  flash::FlashOptions options;
  // Only the command line in the frame: the ports' processes fork from what follows and must not
  // return through it.
  if (const std::optional<int> status = cli::ParseCommandLine(
          arguments.Count(), arguments.Values(), flash::kProgram, [&](cli::CommandLine& line) {
            options = flash::ParseOptions(line, resolverFor, comResolver);
          })) {
    return *status;
  }
  // From here on a stop request or a reader that goes away ends nothing by itself.
  flash::StopSignals stops;
  const std::unique_ptr<flash::OutputStream> out = flash::StandardOutput();
  std::unique_ptr<flash::OutputStream> log;
  if (options.log && !(log = flash::AppendToFile(*options.log))) {
    std::fprintf(stderr, "ovrin-flash: --log %s: %s\n", options.log->c_str(), std::strerror(errno));
    return flash::kExitUsage;
  }
  const std::string runId = flash::NewRunId();
  const std::unique_ptr<flash::Display> display = DisplayFor(options, *out, log.get(), runId);
  flash::Outputs outputs{{out.get()}};
  if (log) outputs.streams.push_back(log.get());

  const auto loaded = flash::LoadPackageForPorts(options.package);
  if (const auto* refused = std::get_if<flash::PackageRefusal>(&loaded)) {
    const std::string reason =
        refused->osError ? flash::PackageOpenReason(options.package, *refused->osError) : "";
    std::fprintf(stderr, "ovrin-flash: %s: refused: %s%s\n", options.package.c_str(),
                 flash::OneLine(refused->message).c_str(),
                 reason.empty() ? "" : (" (" + reason + ")").c_str());
    display->PackageRefused({.path = options.package, .refusal = *refused, .reason = reason});
    for (flash::OutputStream* stream : outputs.streams) stream->Flush();
    return flash::kExitPackageRefused;
  }
  return flash::Supervise(options.supervise, std::get<flash::LoadedImage>(loaded), comResolver,
                          *display, outputs, stops);
}
