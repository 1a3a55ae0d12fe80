// ovrin-devsim: plays the device on a pseudo-terminal, for the tests, the demo and the
// benchmarks, or on Windows on a real COM port. See --help.
#include <optional>

#include "tools/instruments/devsim/device_port.h"
#include "tools/instruments/devsim/device_simulator.h"
#include "tools/instruments/devsim/options.h"

int main(int argc, char** argv) {
  devsim::Options options;
  if (const std::optional<int> status =
          cli::ParseCommandLine(argc, argv, devsim::kProgram, [&](cli::CommandLine& line) {
            options = devsim::ParseOptions(line);
            devsim::CheckPortOptions(options);
          })) {
    return *status;
  }
  return devsim::DeviceSimulator(options).Run();
}
