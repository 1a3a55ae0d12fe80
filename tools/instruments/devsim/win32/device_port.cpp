// The device's end on a real COM port (\\.\COM<n>), which a null-modem cable joins to the
// updater's port: opened exclusively for overlapped I/O, made raw at the speed the device listens
// at, read through one overlapped read kept under way, and waited on together with the stop event
// that Ctrl+C and Ctrl+Break set. A null-modem line carries no speed, so the device sets its own
// (SetDeviceSpeed); it cannot hang up, stall the updater's writes or pace a line that paces itself.
#include "tools/instruments/devsim/device_port.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "tools/instruments/devsim/device_log.h"
// clang-format off
#include "platform/win32/windows_p.h"  // the system's calls; last, as its macros require
// clang-format on

namespace devsim {
namespace {

// The speed the device listens at for the announce, unless --baud says otherwise.
constexpr std::uint32_t kListeningSpeed = 9600;
constexpr ::DWORD kReadChunk = 4096;
// The read under way waits for the first byte as long as it takes, and ends once the line has
// been quiet this long after a byte (or its buffer is full): a frame's bytes come back to back.
constexpr ::DWORD kByteGapMs = 5;
// A reply is a few bytes; a line without flow control takes them at once.
constexpr ::DWORD kWriteTimeoutMs = 5000;
constexpr Nanos kNanosPerMs = 1'000'000;

// Set by Ctrl+C, Ctrl+Break or the console's closing, on a thread of the system's.
::HANDLE g_stopEvent = nullptr;
std::atomic<::DWORD> g_stopCause{0};

BOOL WINAPI OnConsoleControl(::DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  g_stopCause = type;
  ::SetEvent(g_stopEvent);
  return TRUE;
}

const char* StopCauseName(::DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
      return "CTRL_C";
    case CTRL_BREAK_EVENT:
      return "CTRL_BREAK";
    default:
      return "CLOSE";
  }
}

// "error=<code> <the system's text>".
std::string SystemError(::DWORD code) {
  char text[256] = "";
  ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
  std::string described = "error=" + std::to_string(code) + " " + text;
  while (!described.empty() &&
         (described.back() == '\n' || described.back() == '\r' || described.back() == ' ')) {
    described.pop_back();
  }
  return described;
}

// Milliseconds from now to `deadline`, rounded up; INFINITE without one.
::DWORD WaitMs(std::optional<Nanos> deadline) {
  if (!deadline) return INFINITE;
  const Nanos left = std::max<Nanos>(0, *deadline - Now());
  return static_cast<::DWORD>(
      std::min<Nanos>((left + kNanosPerMs - 1) / kNanosPerMs, INFINITE - 1));
}

// Raw bytes both ways, 8 data bits, no parity, one stop bit, whatever another program left: no
// XON/XOFF, no hardware flow control, no replacements, no abort on errors.
void MakeRaw(::DCB& dcb, std::uint32_t speed) {
  dcb.BaudRate = speed;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
}

}  // namespace

struct DevicePort::State {
  explicit State(const Options& given) : options(given) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    for (const ::HANDLE event : {reading.hEvent, writing.hEvent}) {
      if (event != nullptr) ::CloseHandle(event);
    }
  }

  bool IsOpen() const { return port != kSystemInvalidHandle; }
  std::optional<Wake> StartRead();
  Wake FinishRead();
  bool SetSpeed(std::uint32_t speed);

  const Options& options;
  ::HANDLE port = kSystemInvalidHandle;
  std::string name;
  std::uint32_t speed = 0;
  ::OVERLAPPED reading{};
  ::OVERLAPPED writing{};
  bool readUnderWay = false;
  std::vector<std::uint8_t> received = std::vector<std::uint8_t>(kReadChunk);
  std::size_t heldFrom = 0;  // received[heldFrom, heldTo) is read and not yet taken
  std::size_t heldTo = 0;
};

void CheckPortOptions(const Options& options) {
  if (!options.comNumber) {
    throw cli::UsageError("on Windows --com COM<n> is needed: the COM port to serve");
  }
  struct Unavailable {
    bool given;
    const char* name;
    const char* why;
  };
  const Unavailable unavailable[] = {
      {!options.linkPath.empty(), "--link", "it links a pseudo-terminal"},
      {options.deviceFd.has_value(), "--device-fd", "it serves a pseudo-terminal"},
      {options.hangupAt.has_value(), "--hangup-at",
       "a COM port cannot hang up as an unplugged adapter does"},
      {options.stallAt.has_value(), "--stall-at",
       "a line without flow control cannot stop the updater's writes"},
      {options.pace, "--pace", "a real line keeps its own pace"},
      {options.exitWithParent, "--exit-with-parent", "it needs a Linux parent-death signal"},
  };
  for (const auto& option : unavailable) {
    if (option.given) {
      throw cli::UsageError(std::string(option.name) +
                            " is not available on Windows: " + option.why);
    }
  }
}

DevicePort::DevicePort(const Options& options) : state_(std::make_unique<State>(options)) {}

DevicePort::~DevicePort() {
  Close();
}

bool DevicePort::Prepare() {
  g_stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  state_->reading.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  state_->writing.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_stopEvent == nullptr || state_->reading.hEvent == nullptr ||
      state_->writing.hEvent == nullptr || !::SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
    Log("error prepare %s", SystemError(::GetLastError()).c_str());
    return false;
  }
  return true;
}

bool DevicePort::Open() {
  State& state = *state_;
  const int number = *state.options.comNumber;
  state.name = "COM" + std::to_string(number);
  const std::wstring path = L"\\\\.\\COM" + std::to_wstring(number);
  state.port = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
  if (!state.IsOpen()) {
    Log("error port=%s %s", state.name.c_str(), SystemError(::GetLastError()).c_str());
    return false;
  }
  ::COMMTIMEOUTS timeouts{kByteGapMs, 0, 0, 0, kWriteTimeoutMs};
  // Bytes that waited on the line belong to no transfer.
  if (!state.SetSpeed(state.options.forcedBaud.value_or(kListeningSpeed)) ||
      !::SetCommTimeouts(state.port, &timeouts) ||
      !::PurgeComm(state.port, PURGE_RXCLEAR | PURGE_TXCLEAR)) {
    Log("error port=%s %s", state.name.c_str(), SystemError(::GetLastError()).c_str());
    Close();
    return false;
  }
  return true;
}

bool DevicePort::State::SetSpeed(std::uint32_t bitsPerSecond) {
  ::DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(port, &dcb)) return false;
  MakeRaw(dcb, bitsPerSecond);
  if (!::SetCommState(port, &dcb)) return false;
  speed = bitsPerSecond;
  return true;
}

// Ends the read under way before the handle goes.
void DevicePort::Close() {
  State& state = *state_;
  if (!state.IsOpen()) return;
  if (state.readUnderWay) {
    ::CancelIo(state.port);
    ::DWORD ignored = 0;
    ::GetOverlappedResult(state.port, &state.reading, &ignored, TRUE);
    state.readUnderWay = false;
  }
  ::CloseHandle(state.port);
  state.port = kSystemInvalidHandle;
  state.heldFrom = state.heldTo = 0;
}

bool DevicePort::IsOpen() const {
  return state_->IsOpen();
}

const std::string& DevicePort::Name() const {
  return state_->name;
}

std::uint32_t DevicePort::LineSpeed() const {
  return state_->speed;
}

void DevicePort::SetDeviceSpeed(std::uint32_t bitsPerSecond) {
  if (IsOpen() && !state_->SetSpeed(bitsPerSecond)) {
    Log("error speed=%u %s", bitsPerSecond, SystemError(::GetLastError()).c_str());
  }
}

bool DevicePort::SuspendLine() {
  return false;
}

// Nothing when the read is under way; what it gave when it ended at once.
std::optional<Wake> DevicePort::State::StartRead() {
  heldFrom = heldTo = 0;
  ::ResetEvent(reading.hEvent);
  if (::ReadFile(port, received.data(), kReadChunk, nullptr, &reading) ||
      ::GetLastError() != ERROR_IO_PENDING) {
    return FinishRead();
  }
  readUnderWay = true;
  return std::nullopt;
}

Wake DevicePort::State::FinishRead() {
  readUnderWay = false;
  ::DWORD count = 0;
  if (::GetOverlappedResult(port, &reading, &count, FALSE)) {
    heldTo = count;
    return {count > 0 ? Wake::Kind::kInput : Wake::Kind::kDeadline, ""};
  }
  const ::DWORD error = ::GetLastError();
  // A read that its time-out ended with nothing: Wine reports it as failed, Windows does not.
  if (error == ERROR_TIMEOUT) return {};
  return {Wake::Kind::kFailure, "read " + SystemError(error)};
}

Wake DevicePort::Wait(bool forInput, std::optional<Nanos> deadline) {
  State& state = *state_;
  const bool reads = forInput && state.IsOpen();
  if (reads && state.heldFrom < state.heldTo) return {Wake::Kind::kInput, ""};
  // A read that ended at once, even with nothing, is for the loop to look at.
  if (reads && !state.readUnderWay) {
    if (const std::optional<Wake> ended = state.StartRead()) return *ended;
  }
  const ::HANDLE events[2] = {g_stopEvent, state.reading.hEvent};
  const ::DWORD count = reads && state.readUnderWay ? 2 : 1;
  switch (::WaitForMultipleObjects(count, events, FALSE, WaitMs(deadline))) {
    case WAIT_OBJECT_0:
      return {Wake::Kind::kStop, StopCauseName(g_stopCause)};
    case WAIT_OBJECT_0 + 1:
      return state.FinishRead();
    default:
      return {};
  }
}

std::optional<std::size_t> DevicePort::Read(std::span<std::uint8_t> into) {
  State& state = *state_;
  const std::size_t count = std::min(into.size(), state.heldTo - state.heldFrom);
  std::copy_n(state.received.begin() + static_cast<std::ptrdiff_t>(state.heldFrom), count,
              into.begin());
  state.heldFrom += count;
  return count;
}

std::optional<std::string> DevicePort::Write(std::span<const std::uint8_t> bytes) {
  State& state = *state_;
  ::ResetEvent(state.writing.hEvent);
  const auto length = static_cast<::DWORD>(bytes.size());
  if (!::WriteFile(state.port, bytes.data(), length, nullptr, &state.writing) &&
      ::GetLastError() != ERROR_IO_PENDING) {
    return SystemError(::GetLastError());
  }
  ::DWORD written = 0;
  if (!::GetOverlappedResult(state.port, &state.writing, &written, TRUE)) {
    return SystemError(::GetLastError());
  }
  if (written != length) return std::string("short write");
  return std::nullopt;
}

}  // namespace devsim
