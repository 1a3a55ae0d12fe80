// The device's end of the line, and the simulator's waits on it. One header, two bodies chosen in
// CMake:
// - posix/device_port.cpp: a new pseudo-terminal (or one handed over with --device-fd) whose port
//   side the updater opens; it carries the speed that the updater sets, and it can hang up and
//   come back behind a link;
// - win32/device_port.cpp: a real COM port (--com), which a null-modem cable joins to the updater's
//   port; such a line carries no speed, so the device sets its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "tools/instruments/devsim/line_pacer.h"
#include "tools/instruments/devsim/options.h"

namespace devsim {

// What ended a wait.
struct Wake {
  enum class Kind { kDeadline, kInput, kStop, kFailure };
  Kind kind = Kind::kDeadline;
  std::string detail;  // kStop: what asked for it ("TERM", "CTRL_C"); kFailure: what failed
};

class DevicePort {
 public:
  explicit DevicePort(const Options& options);
  DevicePort(const DevicePort&) = delete;
  DevicePort& operator=(const DevicePort&) = delete;
  ~DevicePort();

  // Readies what the simulator needs before any line: its stop requests (signals, Ctrl+C).
  bool Prepare();
  // Opens the line (again, after a hang-up); false, logged, when it cannot.
  bool Open();
  // Closes it: on a pseudo-terminal, whoever holds the port side sees a hang-up.
  void Close();
  bool IsOpen() const;
  // What the updater opens: the pseudo-terminal's path, or the COM port's name.
  const std::string& Name() const;

  // The line's speed in bit/s as this end sees it, 0 when it cannot be read.
  std::uint32_t LineSpeed() const;
  // The device puts its own end at `bitsPerSecond`. A pseudo-terminal carries the speed that the
  // updater sets, which it keeps; a real line carries none, so there the device sets its own.
  void SetDeviceSpeed(std::uint32_t bitsPerSecond);
  // Stops taking the updater's bytes at all, as a device whose buffers are full; false when the
  // line cannot do that.
  bool SuspendLine();

  // Waits for a stop request, for bytes when `forInput`, or until `deadline` (none: no limit).
  Wake Wait(bool forInput, std::optional<Nanos> deadline);
  // Up to into.size() bytes that have come; 0 when none had after all; nothing when the line
  // failed (logged).
  std::optional<std::size_t> Read(std::span<std::uint8_t> into);
  // Sends `bytes`; the reason when not all of them went.
  std::optional<std::string> Write(std::span<const std::uint8_t> bytes);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Refuses, with a cli::UsageError, the switches that this system's line cannot honour.
void CheckPortOptions(const Options& options);

}  // namespace devsim
