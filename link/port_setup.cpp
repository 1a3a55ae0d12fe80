#include "link/port_setup.h"

#include <cstdio>

#include "job/job_lifecycle.h"
#include "link/announce.h"
#include "link/port_timeouts.h"
#include "link/protocol_timing.h"
#include "platform/serial.h"
#include "platform/win32_kernel.h"

namespace devlink {
namespace {

using job::ClosePort;
using job::DeviceType;
using job::DropJobIfFrontEndEnded;
using job::EndJobWithFailure;

constexpr std::uint32_t kShortNameIndices = 9;  // COM1 to COM9 need no device-namespace prefix

win::DWORD AnnounceSpeed(DeviceType type) {
  switch (type) {
    case DeviceType::Keyboard:
    case DeviceType::Joystick:
    case DeviceType::ReaderA:
    case DeviceType::ReaderB:
      return 9600;
    default:
      return 57600;
  }
}

win::DWORD TransferSpeed(DeviceType type) {
  return type == DeviceType::Keyboard ? 57600 : AnnounceSpeed(type);
}

// INVALID_HANDLE_VALUE when the port cannot be opened; `events` hear of the attempt either way.
win::HANDLE OpenPort(job::JobEvents& events, const PortName& name, job::PortOpening opening) {
  const win::HANDLE port =
      win::CreateFileA(name.data(), win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr,
                       win::OPEN_EXISTING, win::FILE_FLAG_OVERLAPPED, 0);
  const bool opened = port != win::INVALID_HANDLE_VALUE;
  const win::DWORD error = opened ? win::ERROR_SUCCESS : win::GetLastError();
  events.PortOpened(name.data(), opening, opened);
  if (!opened) events.PortNotOpened(name.data(), error);
  return port;
}

void Purge(win::HANDLE port) {
  win::ClearCommError(port, nullptr, nullptr);
  win::PurgeComm(port, win::PURGE_RXCLEAR);
  win::PurgeComm(port, win::PURGE_TXABORT | win::PURGE_TXCLEAR);
}

// A port that a failed job left open serves this job only when the operator still selects it;
// firmware never goes to a port that was not chosen.
bool OpenSelectedPort(job::UpdateJob& job, job::JobEvents& events, const PortName& name,
                      std::int32_t portIndex) {
  if (job.portHandle.load() != 0) {
    if (job.openPortIndex == portIndex) return true;
    ClosePort(job);
  }
  const win::HANDLE port = OpenPort(events, name, job::PortOpening::Fresh);
  if (port == win::INVALID_HANDLE_VALUE) return false;
  job.portHandle.store(port);
  job.openPortIndex = portIndex;
  if (job.deviceType == DeviceType::Keyboard) win::Sleep(kKeyboardSettleMs);
  return true;
}

win::DCB ApplyAnnounceSettings(const job::UpdateJob& job) {
  const win::HANDLE port = job.portHandle.load();
  win::DCB settings;
  win::GetCommState(port, &settings);
  settings.BaudRate = AnnounceSpeed(job.deviceType);
  settings.ByteSize = 8;
  settings.Parity = win::NOPARITY;
  settings.StopBits = win::ONESTOPBIT;
  win::SetCommState(port, &settings);
  Purge(port);
  win::SetCommTimeouts(port, &kPortTimeouts);
  return settings;
}

// Joystick devices are never announced; any reply, a refusal included, is an answer.
bool AnnounceAnswered(job::UpdateJob& job, job::JobEvents& events) {
  return job.deviceType != DeviceType::Joystick && SendAnnounce(job, events) != 0;
}

// The device gave no answer (or is never announced): a fresh handle after a pause.
void CloseForReopen(job::UpdateJob& job) {
  ClosePort(job);
  win::Sleep(kReopenPauseMs);
}

// It gets the time-outs again, since without them a silent device would hold its reads for ever.
bool Reopen(job::UpdateJob& job, job::JobEvents& events, const PortName& name) {
  const win::HANDLE port = OpenPort(events, name, job::PortOpening::Again);
  if (port == win::INVALID_HANDLE_VALUE) return false;
  job.portHandle.store(port);
  win::SetCommTimeouts(port, &kPortTimeouts);
  return true;
}

win::DWORD ApplyTransferSettings(const job::UpdateJob& job, win::DCB settings) {
  const win::HANDLE port = job.portHandle.load();
  Purge(port);
  settings.BaudRate = TransferSpeed(job.deviceType);
  win::SetCommState(port, &settings);
  return settings.BaudRate;
}

std::optional<win::DWORD> FailOpen(job::UpdateJob& job, job::OperatorSurface& dialog,
                                   job::JobEvents& events) {
  ClosePort(job);
  EndJobWithFailure(job, dialog, job::FailureMessage(job::FailureCause::OpenFailed));
  events.JobFailed(job::FailureCause::OpenFailed);
  return std::nullopt;
}

}  // namespace

PortName MakePortName(std::int32_t portIndex) {
  // The list's "no selection" (-1) compares as a large number and names COM0, which opens nothing.
  const bool shortForm = static_cast<std::uint32_t>(portIndex) < kShortNameIndices;
  const auto number = static_cast<std::int32_t>(static_cast<std::uint32_t>(portIndex) + 1);
  PortName name{};
  std::snprintf(name.data(), name.size(), shortForm ? "COM%d" : "\\\\.\\COM%d", number);
  return name;
}

std::optional<win::DWORD> SetUpPort(job::UpdateJob& job, job::OperatorSurface& dialog,
                                    job::JobEvents& events, const PortName& name,
                                    std::int32_t portIndex) {
  if (DropJobIfFrontEndEnded(job, events)) return std::nullopt;
  if (!OpenSelectedPort(job, events, name, portIndex)) return FailOpen(job, dialog, events);
  if (DropJobIfFrontEndEnded(job, events)) return std::nullopt;  // after the Keyboard pause
  const win::DCB settings = ApplyAnnounceSettings(job);
  if (!AnnounceAnswered(job, events)) {
    CloseForReopen(job);
    if (DropJobIfFrontEndEnded(job, events)) return std::nullopt;
    if (!Reopen(job, events, name)) return FailOpen(job, dialog, events);
  }
  return ApplyTransferSettings(job, settings);
}

}  // namespace devlink
