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
#include "job/device_type.h"
#include "platform/serial.h"

namespace flash {

// The image in this process's job record, as the command shows it.
struct LoadedImage {
  job::DeviceType deviceType = job::DeviceType::Unrecognized;
  std::uint32_t imageBytes = 0;
  std::vector<std::uint32_t> frameOffsets;  // where each frame starts, in order
};

// Loads and checks `path` into this process's job record with the updater's own loader. A
// refusal gives the loader's operator message (a file that cannot be read: the system's reason).
std::variant<LoadedImage, std::string> LoadPackageForPorts(const std::string& path);

// A port as the worker names it: the port list index it makes "COM<n>" of, and the resolver
// that maps that name to the device to open.
struct PortTarget {
  std::int32_t portIndex = 0;
  win::PortResolver resolver;
};

// A COM name ("COM3", "com3", "COM03") goes through `comResolver` as COM<n>, as the dialog's port
// list does; a path ("/dev/ttyUSB0") is reached as the worker's COM1. Nothing for anything else.
std::optional<PortTarget> TargetFor(std::string_view port, const win::PortResolver& comResolver);
// The name a port goes by whatever its spelling: "COM3" for com3 or COM03, a path as it stands.
std::string PortName(std::string_view port);

using EventReport = std::function<void(const PortEvent&)>;

// In the port's own process, once: runs the loaded job on `target` with the updater's worker,
// and again after " No Respond" or " Open COM Failed" up to `retries` times on the same image,
// until it ends or `stopFd` becomes readable; then the port is closed at once, so the device gets
// no further frames. Every step goes to `report`, from this thread and the worker's. Returns the
// final event's kind; the worker stays on, so the process must end right after.
PortEvent::Kind RunPortJob(const LoadedImage& image, const PortTarget& target, int retries,
                           int stopFd, const EventReport& report);

}  // namespace flash
