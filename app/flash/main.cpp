// ovrin-flash: updates the devices on many serial ports at once with one package, each port in
// a process of its own running the updater's worker (README.md in this folder).
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "app/flash/json_display.h"
#include "app/flash/options.h"
#include "app/flash/text_display.h"

namespace {

std::unique_ptr<flash::Display> DisplayFor(const flash::FlashOptions& options) {
  if (options.json) return flash::MakeJsonDisplay(stdout);
  if (isatty(STDOUT_FILENO)) return flash::MakeTerminalDisplay(stdout);
  return flash::MakePlainDisplay(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // COM<n> reaches what the updater's port list reaches.
  const win::PortResolver comResolver = win::DefaultPortResolver;
  flash::FlashOptions options;
  // Only the command line in the frame: the ports' processes fork from what follows and must not
  // return through it.
  if (const std::optional<int> status = cli::ParseCommandLine(
          argc, argv, flash::kProgram,
          [&](cli::CommandLine& line) { options = flash::ParseOptions(line, comResolver); })) {
    return *status;
  }
  const std::unique_ptr<flash::Display> display = DisplayFor(options);

  const auto loaded = flash::LoadPackageForPorts(options.package);
  if (const auto* refusal = std::get_if<std::string>(&loaded)) {
    std::fprintf(stderr, "ovrin-flash: %s: refused: %s\n", options.package.c_str(),
                 flash::OneLine(*refusal).c_str());
    display->PackageRefused(options.package, *refusal);
    return flash::kExitPackageRefused;
  }
  return flash::Supervise(options.supervise, std::get<flash::LoadedImage>(loaded), comResolver,
                          *display);
}
