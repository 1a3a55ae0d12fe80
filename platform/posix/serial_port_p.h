// Inside of the POSIX serial body: one open tty, its pending overlapped transfers and the I/O
// thread that carries them on (serial_io.cpp, its line settings in serial_line.cpp).
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/kernel_object_p.h"
#include "platform/serial_p.h"
#include "platform/win32_types.h"

namespace win::detail {

// Line settings (serial_line.cpp). Raw mode: 0 or the errno of the step that failed.
int ApplyRaw(int fd);
// Turns the driver's low-latency mode on where it has one; returns the driver's flags as found
// when it did, for the close to put back with RestoreDriverFlags.
std::optional<int> TryLowLatency(int fd);
void RestoreDriverFlags(int fd, int flags);

// One overlapped read or write under way. Its bytes move only while the port's mutex is held, so
// whoever removes it under that mutex knows its buffer is no longer touched.
struct Transfer {
  OVERLAPPED* record = nullptr;
  std::shared_ptr<Event> event;
  bool isRead = true;
  unsigned char* into = nullptr;
  const unsigned char* from = nullptr;
  DWORD length = 0;
  DWORD done = 0;
  platform::Millis totalDeadline = 0;
  platform::Millis interval = 0;  // 0: no interval time-out
  platform::Millis lastByteAt = 0;
  bool endOnFirstByte = false;

  bool Finished(platform::Millis now) const;
  platform::Millis NextDeadline() const;
};

// A tty served on a descriptor that never blocks, with the Windows time-out rules kept by the
// I/O thread on the platform clock.
class TtyPort final : public SerialPort {
 public:
  // Opens and configures the device at `path`; null with the Windows error in `error`.
  static std::shared_ptr<TtyPort> Open(const std::string& path, DWORD& error);
  ~TtyPort() override;
  TtyPort(const TtyPort&) = delete;
  TtyPort& operator=(const TtyPort&) = delete;

  // Ends every transfer (aborted); every later call fails with ERROR_INVALID_HANDLE.
  void EndOperations() override;
  // Ends the transfers if that has not been done, stops the I/O thread and releases the device.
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
  TtyPort(int fd, int wake, std::optional<int> driverFlags);
  bool StartIo();

  bool Uses(const OVERLAPPED& record, bool reads, bool writes) const;
  bool AbortWhere(std::deque<Transfer>& queue, const OVERLAPPED* record);
  BOOL Begin(std::deque<Transfer>& queue, Transfer transfer, DWORD* count);
  int Move(Transfer& transfer, bool hungUp);
  int MoveIn(Transfer& transfer, bool hungUp);
  int MoveOut(Transfer& transfer, bool hungUp);
  void Finish(Transfer& transfer, DWORD error);
  void FailAll(DWORD error);
  void Service(std::deque<Transfer>& queue, short revents);
  platform::Millis NextDeadline() const;
  void IoLoop();
  void Wake();
  void DrainWake();

  int fd_;                                // guarded by mutex_; -1 once closed
  const int wake_;                        // wakes the I/O thread from poll()
  const std::optional<int> driverFlags_;  // to put back at close, when low latency was turned on
  std::mutex mutex_;
  std::condition_variable changed_;  // a transfer was queued or ended, or the port closed
  bool closed_ = false;              // guarded by mutex_
  COMMTIMEOUTS timeouts_{};          // guarded by mutex_
  std::deque<Transfer> reads_;       // guarded by mutex_; the front one is being served
  std::deque<Transfer> writes_;      // guarded by mutex_; the front one is being served
  std::thread ioThread_;
};

}  // namespace win::detail
