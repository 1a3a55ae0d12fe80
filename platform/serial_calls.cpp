// The Windows serial calls: each finds its port once, checks its arguments and hands over to the
// port, which the system's body carries out.
#include <string>
#include <utility>

#include "platform/serial.h"
#include "platform/serial_p.h"

namespace win {
namespace detail {
namespace {

// The one way a call reaches its port: `call` runs on the port that `handle` names; FALSE with
// ERROR_INVALID_HANDLE when it names none (any more).
template <typename Call>
BOOL OnPort(HANDLE handle, Call&& call) {
  const auto port = FindAs<SerialPort>(handle);
  if (!port) return Fail(ERROR_INVALID_HANDLE);
  return std::forward<Call>(call)(*port);
}

// The record's event, or none when it has no hEvent; false when hEvent names no event.
bool EventOf(const OVERLAPPED& record, std::shared_ptr<Event>& event) {
  if (record.hEvent == 0) return true;
  event = FindAs<Event>(record.hEvent);
  return event != nullptr;
}

// A transfer's call: `start` runs on the port with the record's event, once the buffer, its
// length and the record have been checked (what ReadFile and WriteFile both ask of them).
template <typename Start>
BOOL OnTransfer(HANDLE handle, const void* buffer, DWORD length, OVERLAPPED* overlapped,
                Start&& start) {
  return OnPort(handle, [&](SerialPort& serial) {
    if (overlapped == nullptr || (buffer == nullptr && length != 0)) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    std::shared_ptr<Event> event;
    if (!EventOf(*overlapped, event)) return Fail(ERROR_INVALID_HANDLE);
    return std::forward<Start>(start)(serial, std::move(event));
  });
}

}  // namespace
}  // namespace detail

using detail::Fail;
using detail::OnPort;
using detail::SerialPort;

HANDLE CreateFileA(const char* name, DWORD, DWORD, void*, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE) {
  if (name == nullptr || creationDisposition != OPEN_EXISTING ||
      (flagsAndAttributes & FILE_FLAG_OVERLAPPED) == 0) {
    Fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string path = detail::ResolvePortPath(name);
  if (path.empty()) {
    Fail(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DWORD error = ERROR_SUCCESS;
  auto port = detail::OpenSerialPort(path, error);
  if (!port) {
    Fail(error);
    return INVALID_HANDLE_VALUE;
  }
  return detail::AddHandle(std::move(port));
}

BOOL GetCommState(HANDLE port, DCB* dcb) {
  return OnPort(port, [&](SerialPort& serial) {
    return dcb == nullptr ? Fail(ERROR_INVALID_PARAMETER) : serial.GetState(*dcb);
  });
}

BOOL SetCommState(HANDLE port, const DCB* dcb) {
  return OnPort(port, [&](SerialPort& serial) {
    return dcb == nullptr ? Fail(ERROR_INVALID_PARAMETER) : serial.SetState(*dcb);
  });
}

BOOL SetCommTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts) {
  return OnPort(port, [&](SerialPort& serial) {
    return timeouts == nullptr ? Fail(ERROR_INVALID_PARAMETER) : serial.SetTimeouts(*timeouts);
  });
}

BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) {
  return OnPort(port, [&](SerialPort& serial) {
    return timeouts == nullptr ? Fail(ERROR_INVALID_PARAMETER) : serial.GetTimeouts(*timeouts);
  });
}

BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* status) {
  return OnPort(port, [&](SerialPort& serial) { return serial.ClearError(errors, status); });
}

BOOL PurgeComm(HANDLE port, DWORD flags) {
  return OnPort(port, [&](SerialPort& serial) { return serial.Purge(flags); });
}

BOOL WriteFile(HANDLE port, const void* data, DWORD length, DWORD* written,
               OVERLAPPED* overlapped) {
  return detail::OnTransfer(port, data, length, overlapped,
                            [&](SerialPort& serial, std::shared_ptr<detail::Event> event) {
                              return serial.Write(data, length, written, *overlapped,
                                                  std::move(event));
                            });
}

BOOL ReadFile(HANDLE port, void* buffer, DWORD length, DWORD* read, OVERLAPPED* overlapped) {
  return detail::OnTransfer(port, buffer, length, overlapped,
                            [&](SerialPort& serial, std::shared_ptr<detail::Event> event) {
                              return serial.Read(buffer, length, read, *overlapped,
                                                 std::move(event));
                            });
}

BOOL GetOverlappedResult(HANDLE port, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait) {
  if (overlapped == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!HasOverlappedIoCompleted(overlapped)) {
    if (!wait) return Fail(ERROR_IO_INCOMPLETE);
    const BOOL ended = OnPort(port, [&](SerialPort& serial) {
      serial.AwaitEnd(*overlapped);
      return HasOverlappedIoCompleted(overlapped) ? TRUE : Fail(ERROR_IO_INCOMPLETE);
    });
    if (!ended) return FALSE;
  }
  const DWORD status = overlapped->Internal.load(std::memory_order_acquire);
  if (transferred != nullptr) {
    *transferred = overlapped->InternalHigh.load(std::memory_order_relaxed);
  }
  return status == ERROR_SUCCESS ? TRUE : Fail(status);
}

BOOL CancelIoEx(HANDLE port, OVERLAPPED* overlapped) {
  return OnPort(port, [&](SerialPort& serial) { return serial.Cancel(overlapped); });
}

}  // namespace win
