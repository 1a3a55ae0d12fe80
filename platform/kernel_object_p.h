// Inside of the kernel-object layer: the handle table and the event object, shared by the event
// calls and the serial port. The table is this layer's own on every system, so that handle values
// are never reused and a stale handle fails instead of reaching a new object; the event's
// signalling is the system's (event.cpp of each system's folder).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/clock.h"
#include "platform/win32_types.h"

namespace win::detail {

// Anything a HANDLE can name. CloseHandle ends the object's operations while the handle is still
// in the table, so that a call which no longer finds the handle finds nothing under way either;
// Close then runs once, when CloseHandle has taken the handle out. Callers that still hold the
// object keep it alive until they return.
class KernelObject {
 public:
  virtual ~KernelObject() = default;
  virtual void EndOperations() {}
  virtual void Close() {}
};

// Enters `object` in the process-wide table under a new handle value (never reused).
HANDLE AddHandle(std::shared_ptr<KernelObject> object);
// The object behind `handle`, or null when the handle is not (or no longer) in the table.
std::shared_ptr<KernelObject> FindObject(HANDLE handle);
// Removes `handle` from the table and returns its object, or null when it was not there.
std::shared_ptr<KernelObject> TakeHandle(HANDLE handle);
// CloseHandle has taken `handle` out of the table and is about to close its object. The POSIX
// body's tests hold a close here through its system-call seam; elsewhere it does nothing.
void HandleTaken(HANDLE handle);

template <typename T>
std::shared_ptr<T> FindAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(FindObject(handle));
}

// Sets the calling thread's last error and returns FALSE, the shape of every failing call. The
// code is this layer's own, per thread: the system's calls made on the way (a thread started, a
// handle closed) never change it.
BOOL Fail(DWORD error);

// An event of the system (an eventfd on POSIX, an event object on Windows); waits on it run on the
// platform clock.
class Event final : public KernelObject {
 public:
  // Null when the system could make none; the last error then says why.
  static std::shared_ptr<Event> Make(bool manualReset, bool initialState);
  ~Event() override;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // True when signalled within `ms` of clock time (-1: no limit). An auto-reset event is reset by
  // the wait that sees it signalled.
  bool Wait(platform::Millis ms);

 private:
  enum class RealWait { Signalled, NotYet, Failed };

  Event(std::uintptr_t native, bool manualReset) : native_(native), manualReset_(manualReset) {}
  // One wait of the system's for `realMs` real milliseconds (-1: no limit). NotYet: the time ran
  // out, the wait was interrupted, or another waiter took an auto-reset signal.
  RealWait WaitReal(int realMs);

  const std::uintptr_t native_;  // the system's descriptor or handle
  const bool manualReset_;
};

}  // namespace win::detail
