// Inside of the serial layer: what the Windows serial calls (serial_calls.cpp) ask of an open
// port, whichever system's body carries it out (posix/: termios and an I/O thread of its own;
// win32/: the system's overlapped I/O on \\.\COM<n>), and the port names (serial_names.cpp).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/kernel_object_p.h"
#include "platform/win32_types.h"

namespace win::detail {

// One open port. Each call fails with ERROR_INVALID_HANDLE once EndOperations has run.
class SerialPort : public KernelObject {
 public:
  virtual BOOL GetState(DCB& dcb) = 0;
  virtual BOOL SetState(const DCB& dcb) = 0;
  virtual BOOL SetTimeouts(const COMMTIMEOUTS& timeouts) = 0;
  virtual BOOL GetTimeouts(COMMTIMEOUTS& timeouts) = 0;
  virtual BOOL ClearError(DWORD* errors, COMSTAT* status) = 0;
  virtual BOOL Purge(DWORD flags) = 0;
  // The record is checked and `event` is its event (or none); the record's result is written
  // when the transfer ends, and then the event is set.
  virtual BOOL Read(void* buffer, DWORD length, DWORD* read, OVERLAPPED& record,
                    std::shared_ptr<Event> event) = 0;
  virtual BOOL Write(const void* data, DWORD length, DWORD* written, OVERLAPPED& record,
                     std::shared_ptr<Event> event) = 0;
  // Returns once no transfer of this port uses `record` any more.
  virtual void AwaitEnd(const OVERLAPPED& record) = 0;
  // Ends the record's transfer (all of them when null); returns once they have ended.
  virtual BOOL Cancel(const OVERLAPPED* record) = 0;
};

// Stores a result in our record: count first, then the status with release, so a reader that sees
// the status also sees the count and the bytes.
inline void RecordResult(OVERLAPPED& record, DWORD status, DWORD count) {
  record.InternalHigh.store(count, std::memory_order_relaxed);
  record.Internal.store(status, std::memory_order_release);
}

// Opens and sets up the device at `path` as the system names it; null with the Windows error in
// `error`.
std::shared_ptr<SerialPort> OpenSerialPort(const std::string& path, DWORD& error);

// Port names: the device path that the installed resolver gives for a name as the worker writes it
// ("COM3", "\\.\COM10"); "" when it designates no port.
std::string ResolvePortPath(std::string_view name);
// n of "COM<n>" with n from 1 written without leading zeros; nothing for any other name.
std::optional<unsigned> ComPortNumber(std::string_view name);

}  // namespace win::detail
