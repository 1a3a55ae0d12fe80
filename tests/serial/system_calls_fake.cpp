/*
 * Replaces the serial layer's system calls for the tests. Each call goes straight to the real
 * system call unless a test has armed a failure, an emulated serial driver or a held close in the
 * shared State. The fake_sys setters write that State under g_mutex, and the sys functions read or
 * consume it under the same mutex, so a test thread and the worker thread may touch it at the same
 * time. Flushes and closes are appended to lineCalls, which TakeLineCalls hands out. A held close
 * is a handshake: HoldNextCloseAfterTake arms it, HandleTaken parks the closing thread,
 * AwaitCloseHeld waits for the park and ReleaseClose lets the thread go.
 */
#include "tests/serial/system_calls_fake.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/kernel_object_p.h"
#include "platform/posix/system_calls_p.h"

namespace fake_sys {
namespace {

// Everything a test can arm. Reset restores these defaults, where 0 errors and an empty
// serialFlags mean plain system calls.
struct State {
  int readFailure = 0;
  int failingReads = 0;
  int pollFailure = 0;
  int setAttributesFailure = 0;
  std::optional<int> serialFlags;
  std::vector<std::string> lineCalls;
  bool holdArmed = false;
  bool held = false;
  bool released = false;
};

std::mutex g_mutex;
std::condition_variable g_changed;
State g_state;

// Returns the error to fail with (and consumes it), or 0.
int TakeFailure(int& failure, int* count = nullptr) {
  std::lock_guard lock(g_mutex);
  // Without a count, a failure fires once; with a count, it fires until the count reaches 0. For
  // example, EIO with count 2: the first call returns EIO and leaves 1, the second returns EIO,
  // leaves 0 and clears the error, and the third returns 0.
  if (failure == 0 || (count != nullptr && *count == 0)) return 0;
  const int error = failure;
  if (count != nullptr) --*count;
  if (count == nullptr || *count == 0) failure = 0;
  return error;
}

void Log(std::string call) {
  std::lock_guard lock(g_mutex);
  g_state.lineCalls.push_back(std::move(call));
}

// Reports `error` the way a failing system call does: -1 with errno set.
int FailWith(int error) {
  errno = error;
  return -1;
}

}  // namespace

void FailNextLineReads(int error, int count) {
  std::lock_guard lock(g_mutex);
  g_state.readFailure = error;
  g_state.failingReads = count;
}

void FailPolls(int error) {
  std::lock_guard lock(g_mutex);
  g_state.pollFailure = error;
}

void FailNextSetAttributes(int error) {
  std::lock_guard lock(g_mutex);
  g_state.setAttributesFailure = error;
}

void EmulateSerialDriver(std::optional<int> flags) {
  std::lock_guard lock(g_mutex);
  g_state.serialFlags = flags;
}

int SerialDriverFlags() {
  std::lock_guard lock(g_mutex);
  return g_state.serialFlags.value_or(0);
}

std::vector<std::string> TakeLineCalls() {
  std::lock_guard lock(g_mutex);
  // Hands out the log and leaves it empty, so each call sees only the calls made since the
  // previous one.
  return std::exchange(g_state.lineCalls, {});
}

void HoldNextCloseAfterTake() {
  std::lock_guard lock(g_mutex);
  g_state.holdArmed = true;
  // Clears the flags of any earlier hold, so AwaitCloseHeld waits for this close and not a past
  // one.
  g_state.held = false;
  g_state.released = false;
}

void AwaitCloseHeld() {
  std::unique_lock lock(g_mutex);
  g_changed.wait(lock, [] { return g_state.held; });
}

void ReleaseClose() {
  {
    std::lock_guard lock(g_mutex);
    g_state.released = true;
  }
  g_changed.notify_all();
}

void Reset() {
  std::lock_guard lock(g_mutex);
  g_state = State{};
}

}  // namespace fake_sys

namespace win::detail::sys {

using fake_sys::g_state;

ssize_t Read(int fd, void* buffer, std::size_t size) {
  int& count = g_state.failingReads;
  if (const int error = fake_sys::TakeFailure(g_state.readFailure, &count); error != 0) {
    return fake_sys::FailWith(error);
  }
  return ::read(fd, buffer, size);
}

int Poll(pollfd* fds, nfds_t count, int timeoutMs) {
  {
    std::lock_guard lock(fake_sys::g_mutex);
    // The error is not consumed: every poll fails until FailPolls(0) or Reset clears it.
    if (g_state.pollFailure != 0) return fake_sys::FailWith(g_state.pollFailure);
  }
  return ::poll(fds, count, timeoutMs);
}

int SetAttributes(int fd, const termios& settings) {
  if (const int error = fake_sys::TakeFailure(g_state.setAttributesFailure); error != 0) {
    return fake_sys::FailWith(error);
  }
  return ::tcsetattr(fd, TCSANOW, &settings);
}

int GetSerial(int fd, serial_struct& serial) {
  std::lock_guard lock(fake_sys::g_mutex);
  // Only after EmulateSerialDriver has been given flags does this answer from State; the returned
  // structure is zeroed apart from flags.
  if (!g_state.serialFlags) return ::ioctl(fd, TIOCGSERIAL, &serial);
  serial = serial_struct{};
  serial.flags = *g_state.serialFlags;
  return 0;
}

int SetSerial(int fd, const serial_struct& serial) {
  std::lock_guard lock(fake_sys::g_mutex);
  if (!g_state.serialFlags) return ::ioctl(fd, TIOCSSERIAL, &serial);
  // Keeps the flags written, so a later GetSerial or SerialDriverFlags sees them.
  g_state.serialFlags = serial.flags;
  return 0;
}

int Flush(int fd, int queue) {
  // Any queue other than TCIFLUSH and TCOFLUSH is logged as "flush both".
  fake_sys::Log(queue == TCIFLUSH   ? "flush input"
                : queue == TCOFLUSH ? "flush output"
                                    : "flush both");
  return ::tcflush(fd, queue);
}

int Close(int fd) {
  fake_sys::Log("close");
  return ::close(fd);
}

}  // namespace win::detail::sys

namespace win::detail {

void HandleTaken(HANDLE) {
  using fake_sys::g_state;
  std::unique_lock lock(fake_sys::g_mutex);
  // Only the first close after HoldNextCloseAfterTake is held; disarming here lets later closes
  // pass.
  if (!g_state.holdArmed) return;
  g_state.holdArmed = false;
  g_state.held = true;
  fake_sys::g_changed.notify_all();
  // The wait releases g_mutex while parked, which lets AwaitCloseHeld see held and lets
  // ReleaseClose set released.
  fake_sys::g_changed.wait(lock, [] { return g_state.released; });
}

}  // namespace win::detail
