// Everything of ovrin-flash that touches the update job's life, in one place: the package loaded
// through the updater's loader, the worker started, the job handed over for one port, watched to
// its end as the progress display watches it, and the job's events reported as the port's steps.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/flash/port_event.h"
#include "app/flash/wait.h"
#include "job/device_type.h"
#include "platform/serial.h"

namespace flash {

// The package as loaded into this process's job record, as the command shows it.
struct LoadedImage {
  std::string path;
  std::string sha256;           // of the whole file, as loaded; "" when it could not be read
  std::uint64_t fileBytes = 0;  // the package file's length
  job::DeviceType deviceType = job::DeviceType::Unrecognized;
  std::uint32_t imageBytes = 0;
  std::vector<std::uint32_t> frameOffsets;  // where each frame starts, in order
};

// A package the loader refused: its operator message, and for a file it could not open the errno.
struct PackageRefusal {
  std::string message;
  std::optional<int> osError;
  std::optional<std::string> sha256;  // of the file, when it could be read
};

// Loads and checks `path` into this process's job record with the updater's own loader, as a
// reader that shares the file with other readers (other runs, ovrin-pkg inspect); the file stays
// open, so that nothing changes it while the command runs. A file-layer error reads as a refusal
// with the error's description.
std::variant<LoadedImage, PackageRefusal> LoadPackageForPorts(const std::string& path);

// A port as the worker names it: the port list index it makes "COM<n>" of, and the resolver
// that maps that name to the device to open.
struct PortTarget {
  std::int32_t portIndex = 0;
  win::PortResolver resolver;
  std::string devicePath;  // where the name leads, for messages
};

// A COM name ("COM3", "com3", "COM03") goes through `comResolver` as COM<n>, as the dialog's port
// list does; a path ("/dev/ttyUSB0") is reached as the worker's COM1. Nothing for anything else.
std::optional<PortTarget> TargetFor(std::string_view port, const win::PortResolver& comResolver);
// The name a port goes by whatever its spelling: "COM3" for com3 or COM03, a path as it stands.
std::string PortName(std::string_view port);

using EventReport = std::function<void(const PortEvent&)>;

// In the port's own process, once: runs the loaded job on `target` with the updater's worker,
// and again after " No Respond" or " Open COM Failed" up to `retries` times on the same image,
// until it ends or one of `stops` is ready; then the port is closed at once, so the device gets
// no further frames. Every step goes to `report`, from this thread and the worker's; Done comes
// once the port is closed. Returns the final event's kind; the worker stays on, so the process
// must end right after.
PortEvent::Kind RunPortJob(const LoadedImage& image, const PortTarget& target, int retries,
                           const std::vector<Waitable>& stops, const EventReport& report);

}  // namespace flash
