// Serial ports on Windows: the system's own port (\\.\COM<n>), opened exclusively for overlapped
// I/O, with the system's line settings, time-outs, purges and cancels. Our records and events
// stand in front of the system's: each transfer gets a system record and event of its own, and a
// completion thread per port writes the system's result into our record and then sets our event,
// as the POSIX body's I/O thread does, so callers see one behaviour on both systems.
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/serial_p.h"
#include "platform/win32/windows_p.h"

namespace win::detail {
namespace {

// The completion thread waits on the system's events of the transfers under way and its own
// wake-up event, at most MAXIMUM_WAIT_OBJECTS in all.
constexpr std::size_t kMaxTransfers = MAXIMUM_WAIT_OBJECTS - 1;

// One overlapped transfer under way: the system's record (its address fixed while the system
// uses it) with an event of its own, and ours, which hears of the end.
struct Transfer {
  Transfer(OVERLAPPED& ourRecord, std::shared_ptr<Event> ourEvent, bool read)
      : record(ourRecord), event(std::move(ourEvent)), isRead(read) {
    system.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~Transfer() {
    if (system.hEvent != nullptr) ::CloseHandle(system.hEvent);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  OVERLAPPED& record;
  const std::shared_ptr<Event> event;
  const bool isRead;
  ::OVERLAPPED system{};
};

// What Windows reports for a transfer that the system ended with `error`: a transfer whose
// time-outs ran out is a success with what went through, for a read possibly nothing. Wine reports
// a read that its time-outs ended as failed, with ERROR_TIMEOUT.
DWORD Outcome(::DWORD error) {
  return error == ERROR_TIMEOUT ? ERROR_SUCCESS : error;
}

// Raw bytes both ways whatever another program left on the port: binary, no parity check, no
// XON/XOFF either way, no CTS/DSR flow control, DTR and RTS on, no abort on errors, no
// replacements. Speed and framing stay as they are.
void MakeRaw(::DCB& dcb) {
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = FALSE;
}

// A freshly opened port made raw, with no time-outs until the caller sets its own. False, with the
// system's error, for a device that keeps no line settings: it is no serial port, and nothing
// goes to it.
bool PrepareLine(::HANDLE port) {
  ::DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(port, &dcb)) return false;
  MakeRaw(dcb);
  ::COMMTIMEOUTS none{};
  return ::SetCommState(port, &dcb) && ::SetCommTimeouts(port, &none);
}

// A time-out of ours as the system runs it: on the platform clock, so that a compressed test
// clock compresses the line's time-outs too. 0 and MAXDWORD keep their meaning.
::DWORD OnPlatformClock(DWORD ms) {
  if (ms == 0 || ms == MAXDWORD) return ms;
  return static_cast<::DWORD>(platform::RealTimeoutMs(platform::Millis{ms}));
}

class CommPort final : public SerialPort {
 public:
  static std::shared_ptr<CommPort> Open(const std::string& path, DWORD& error);
  ~CommPort() override;
  CommPort(const CommPort&) = delete;
  CommPort& operator=(const CommPort&) = delete;

  // Ends every transfer (aborted) and drops unsent output; every later call fails with
  // ERROR_INVALID_HANDLE.
  void EndOperations() override;
  // Ends the transfers if that has not been done, stops the completion thread and closes the
  // system's handle.
  void Close() override;

  BOOL GetState(DCB& dcb) override;
  BOOL SetState(const DCB& dcb) override;
  BOOL SetTimeouts(const COMMTIMEOUTS& timeouts) override;
  BOOL GetTimeouts(COMMTIMEOUTS& timeouts) override;
  BOOL ClearError(DWORD* errors, COMSTAT* status) override;
  BOOL Purge(DWORD flags) override;
  BOOL Read(void* buffer, DWORD length, DWORD* read, OVERLAPPED& record,
            std::shared_ptr<Event> event) override;
  BOOL Write(const void* data, DWORD length, DWORD* written, OVERLAPPED& record,
             std::shared_ptr<Event> event) override;
  void AwaitEnd(const OVERLAPPED& record) override;
  BOOL Cancel(const OVERLAPPED* record) override;

 private:
  CommPort(::HANDLE port, ::HANDLE wake) : port_(port), wake_(wake) {}
  bool StartCompletions();

  BOOL Start(std::unique_ptr<Transfer> transfer, void* into, const void* from, DWORD length,
             DWORD* count);
  bool Uses(const OVERLAPPED* record, bool reads, bool writes) const;
  // Asks the system to end the matching transfers; false when none was under way.
  bool CancelWhere(const OVERLAPPED* record, bool reads, bool writes);
  void AwaitNone(std::unique_lock<std::mutex>& lock, const OVERLAPPED* record, bool reads,
                 bool writes);
  void Finish(Transfer& transfer, DWORD status, ::DWORD count);
  void ReapEnded();
  void CompletionLoop();

  ::HANDLE port_;        // the system's handle; null once closed
  const ::HANDLE wake_;  // wakes the completion thread when the transfers change
  std::mutex mutex_;
  std::condition_variable changed_;  // a transfer ended or the port closed
  bool closed_ = false;              // guarded by mutex_
  bool stopping_ = false;            // guarded by mutex_: the completion thread ends
  COMMTIMEOUTS timeouts_{};          // guarded by mutex_: as the caller gave them
  std::vector<std::unique_ptr<Transfer>> transfers_;  // guarded by mutex_
  std::thread completions_;
};

std::shared_ptr<CommPort> CommPort::Open(const std::string& path, DWORD& error) {
  const std::wstring wide = WideText(path);
  const ::HANDLE port = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (port == kSystemInvalidHandle) {
    error = ::GetLastError();
    return nullptr;
  }
  const ::HANDLE wake =
      PrepareLine(port) ? ::CreateEventW(nullptr, FALSE, FALSE, nullptr) : nullptr;
  if (wake == nullptr) {
    error = ::GetLastError();
    ::CloseHandle(port);
    return nullptr;
  }
  std::shared_ptr<CommPort> opened(new CommPort(port, wake));
  if (!opened->StartCompletions()) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  return opened;
}

bool CommPort::StartCompletions() {
  try {
    completions_ = std::thread([this] { CompletionLoop(); });
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

CommPort::~CommPort() {
  Close();
  ::CloseHandle(wake_);
}

// The transfers are cancelled and have ended before the system's handle is closed: closed with a
// read under way, Wine ends the read with ERROR_HANDLES_CLOSED (from 0x8000000A), not as aborted.
void CommPort::EndOperations() {
  std::unique_lock lock(mutex_);
  if (closed_) return;
  closed_ = true;
  CancelWhere(nullptr, true, true);
  // Unsent output is dropped, never drained: a line that stopped taking bytes must not hold the
  // closing thread, the UI thread among them.
  ::PurgeComm(port_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  changed_.notify_all();
  AwaitNone(lock, nullptr, true, true);
}

void CommPort::Close() {
  EndOperations();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ::SetEvent(wake_);
  if (completions_.joinable()) completions_.join();
  std::lock_guard lock(mutex_);
  if (port_ == nullptr) return;
  ::CloseHandle(port_);
  port_ = nullptr;
}

BOOL CommPort::GetState(DCB& dcb) {
  std::lock_guard lock(mutex_);
  if (closed_) return Fail(ERROR_INVALID_HANDLE);
  ::DCB system{};
  system.DCBlength = sizeof system;
  if (!::GetCommState(port_, &system)) return Fail(::GetLastError());
  dcb.BaudRate = system.BaudRate;
  dcb.ByteSize = system.ByteSize;
  dcb.Parity = system.Parity;
  dcb.StopBits = system.StopBits;
  return TRUE;
}

// The system decides which speeds and framings the port takes, and says so by failing.
BOOL CommPort::SetState(const DCB& dcb) {
  std::lock_guard lock(mutex_);
  if (closed_) return Fail(ERROR_INVALID_HANDLE);
  ::DCB system{};
  system.DCBlength = sizeof system;
  if (!::GetCommState(port_, &system)) return Fail(::GetLastError());
  MakeRaw(system);
  system.BaudRate = dcb.BaudRate;
  system.ByteSize = dcb.ByteSize;
  system.Parity = dcb.Parity;
  system.StopBits = dcb.StopBits;
  return ::SetCommState(port_, &system) ? TRUE : Fail(::GetLastError());
}

BOOL CommPort::SetTimeouts(const COMMTIMEOUTS& timeouts) {
  std::lock_guard lock(mutex_);
  if (closed_) return Fail(ERROR_INVALID_HANDLE);
  ::COMMTIMEOUTS system{OnPlatformClock(timeouts.ReadIntervalTimeout),
                        OnPlatformClock(timeouts.ReadTotalTimeoutMultiplier),
                        OnPlatformClock(timeouts.ReadTotalTimeoutConstant),
                        OnPlatformClock(timeouts.WriteTotalTimeoutMultiplier),
                        OnPlatformClock(timeouts.WriteTotalTimeoutConstant)};
  if (!::SetCommTimeouts(port_, &system)) return Fail(::GetLastError());
  timeouts_ = timeouts;
  return TRUE;
}

BOOL CommPort::GetTimeouts(COMMTIMEOUTS& timeouts) {
  std::lock_guard lock(mutex_);
  if (closed_) return Fail(ERROR_INVALID_HANDLE);
  timeouts = timeouts_;
  return TRUE;
}

BOOL CommPort::ClearError(DWORD* errors, COMSTAT* status) {
  std::lock_guard lock(mutex_);
  if (closed_) return Fail(ERROR_INVALID_HANDLE);
  ::DWORD found = 0;
  ::COMSTAT system{};
  if (!::ClearCommError(port_, &found, &system)) return Fail(::GetLastError());
  if (errors != nullptr) *errors = found;
  if (status != nullptr) {
    status->cbInQue = system.cbInQue;
    status->cbOutQue = system.cbOutQue;
  }
  return TRUE;
}

// The aborting purges end the transfers under way before this returns. The body cancels them
// itself too: Wine's purge only drops the bytes and leaves them running.
BOOL CommPort::Purge(DWORD flags) {
  std::unique_lock lock(mutex_);
  if (closed_) return Fail(ERROR_INVALID_HANDLE);
  const bool reads = (flags & PURGE_RXABORT) != 0;
  const bool writes = (flags & PURGE_TXABORT) != 0;
  CancelWhere(nullptr, reads, writes);
  if (!::PurgeComm(port_, flags)) return Fail(::GetLastError());
  AwaitNone(lock, nullptr, reads, writes);
  return TRUE;
}

BOOL CommPort::Read(void* buffer, DWORD length, DWORD* read, OVERLAPPED& record,
                    std::shared_ptr<Event> event) {
  std::lock_guard lock(mutex_);
  if (closed_) return Fail(ERROR_INVALID_HANDLE);
  if (Uses(&record, true, true)) return Fail(ERROR_INVALID_PARAMETER);
  return Start(std::make_unique<Transfer>(record, std::move(event), true), buffer, nullptr, length,
               read);
}

BOOL CommPort::Write(const void* data, DWORD length, DWORD* written, OVERLAPPED& record,
                     std::shared_ptr<Event> event) {
  std::unique_lock lock(mutex_);
  if (closed_) return Fail(ERROR_INVALID_HANDLE);
  changed_.wait(lock, [&] { return closed_ || !Uses(&record, false, true); });
  if (closed_) return Fail(ERROR_INVALID_HANDLE);
  if (Uses(&record, true, false)) return Fail(ERROR_INVALID_PARAMETER);
  return Start(std::make_unique<Transfer>(record, std::move(event), false), nullptr, data, length,
               written);
}

// Issues the transfer to the system; one that ends at once is recorded here, one under way is
// left to the completion thread.
BOOL CommPort::Start(std::unique_ptr<Transfer> transfer, void* into, const void* from, DWORD length,
                     DWORD* count) {
  if (count != nullptr) *count = 0;
  if (transfer->system.hEvent == nullptr) return Fail(::GetLastError());
  if (transfers_.size() >= kMaxTransfers) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  RecordResult(transfer->record, STATUS_PENDING, 0);
  if (transfer->event) transfer->event->Reset();
  const BOOL ended = transfer->isRead
                         ? ::ReadFile(port_, into, length, nullptr, &transfer->system)
                         : ::WriteFile(port_, from, length, nullptr, &transfer->system);
  const ::DWORD error = ended ? ERROR_SUCCESS : ::GetLastError();
  if (error == ERROR_IO_PENDING) {
    transfers_.push_back(std::move(transfer));
    ::SetEvent(wake_);
    return Fail(ERROR_IO_PENDING);
  }
  ::DWORD done = 0;
  ::GetOverlappedResult(port_, &transfer->system, &done, FALSE);
  const DWORD status = Outcome(error);
  if (status != ERROR_SUCCESS) {
    RecordResult(transfer->record, status, 0);
    return Fail(status);
  }
  Finish(*transfer, status, done);
  if (count != nullptr) *count = done;
  return TRUE;
}

void CommPort::AwaitEnd(const OVERLAPPED& record) {
  std::unique_lock lock(mutex_);
  AwaitNone(lock, &record, true, true);
}

BOOL CommPort::Cancel(const OVERLAPPED* record) {
  std::unique_lock lock(mutex_);
  if (closed_) return Fail(ERROR_INVALID_HANDLE);
  if (!CancelWhere(record, true, true)) return Fail(ERROR_NOT_FOUND);
  AwaitNone(lock, record, true, true);
  return TRUE;
}

bool CommPort::Uses(const OVERLAPPED* record, bool reads, bool writes) const {
  return std::ranges::any_of(transfers_, [&](const std::unique_ptr<Transfer>& transfer) {
    return (record == nullptr || &transfer->record == record) &&
           (transfer->isRead ? reads : writes);
  });
}

bool CommPort::CancelWhere(const OVERLAPPED* record, bool reads, bool writes) {
  bool any = false;
  for (const auto& transfer : transfers_) {
    if ((record != nullptr && &transfer->record != record) ||
        !(transfer->isRead ? reads : writes)) {
      continue;
    }
    ::CancelIoEx(port_, &transfer->system);
    any = true;
  }
  return any;
}

void CommPort::AwaitNone(std::unique_lock<std::mutex>& lock, const OVERLAPPED* record, bool reads,
                         bool writes) {
  changed_.wait(lock, [&] { return !Uses(record, reads, writes); });
}

void CommPort::Finish(Transfer& transfer, DWORD status, ::DWORD count) {
  RecordResult(transfer.record, status, count);
  if (transfer.event) transfer.event->Set();
}

// Records each transfer that the system has ended, with the system's own result.
void CommPort::ReapEnded() {
  const auto ended = [&](const std::unique_ptr<Transfer>& transfer) {
    ::DWORD done = 0;
    const BOOL succeeded = ::GetOverlappedResult(port_, &transfer->system, &done, FALSE);
    const ::DWORD error = succeeded ? ERROR_SUCCESS : ::GetLastError();
    if (error == ERROR_IO_INCOMPLETE) return false;
    Finish(*transfer, Outcome(error), done);
    return true;
  };
  if (std::erase_if(transfers_, ended) > 0) changed_.notify_all();
}

void CommPort::CompletionLoop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    std::vector<::HANDLE> waits{wake_};
    for (const auto& transfer : transfers_) waits.push_back(transfer->system.hEvent);
    lock.unlock();
    // The transfers' events are closed only by this thread, after they ended.
    ::WaitForMultipleObjects(static_cast<::DWORD>(waits.size()), waits.data(), FALSE, INFINITE);
    lock.lock();
    ReapEnded();
  }
}

}  // namespace

std::shared_ptr<SerialPort> OpenSerialPort(const std::string& path, DWORD& error) {
  return CommPort::Open(path, error);
}

}  // namespace win::detail

namespace win {

// The system gives a port opened with share mode 0 back when its process ends, whichever way.
void GiveBackPort(int /*descriptor*/, std::optional<int> /*driverFlags*/) {}

}  // namespace win
