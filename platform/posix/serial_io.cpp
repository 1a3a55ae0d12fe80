// The I/O engine of a serial port: opening and closing the device, the overlapped transfers with
// the Windows time-out rules, and the I/O thread that carries them on.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

#include "platform/errors.h"
#include "platform/posix/serial_port_p.h"
#include "platform/posix/system_calls_p.h"
#include "platform/runtime_p.h"

namespace win::detail {
namespace {

using platform::ClockNow;
using platform::Millis;

constexpr Millis kNever = std::numeric_limits<Millis>::max();

// Returns 0 or the errno that keeps the port from being ours.
int TakePort(int fd) {
  if (!isatty(fd)) return errno;
  // Root ignores TIOCEXCL, not flock: the lock is what keeps a second updater out.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno;
  if (ioctl(fd, TIOCEXCL) != 0) return errno;
  const int failure = ApplyRaw(fd);
  // The flag outlives our descriptor: left set, it would keep every later opener out.
  if (failure != 0) ioctl(fd, TIOCNXCL);
  return failure;
}

// Saturates: a time-out beyond any reachable time is none. The span fits in 64 unsigned bits.
Millis TotalDeadline(Millis now, DWORD multiplier, DWORD constant, DWORD length) {
  if (multiplier == 0 && constant == 0) return kNever;
  const std::uint64_t span = std::uint64_t{multiplier} * length + constant;
  if (span >= static_cast<std::uint64_t>(kNever - now)) return kNever;
  return now + static_cast<Millis>(span);
}

// The Windows read time-out rules, fixed when the read is issued.
void ApplyReadTimeouts(Transfer& read, const COMMTIMEOUTS& timeouts, Millis now) {
  const bool noInterval = timeouts.ReadIntervalTimeout == MAXDWORD;
  if (noInterval && timeouts.ReadTotalTimeoutMultiplier == 0 &&
      timeouts.ReadTotalTimeoutConstant == 0) {
    read.totalDeadline = now;  // whatever has arrived, at once
  } else if (noInterval && timeouts.ReadTotalTimeoutMultiplier == MAXDWORD &&
             timeouts.ReadTotalTimeoutConstant != 0 &&
             timeouts.ReadTotalTimeoutConstant != MAXDWORD) {
    read.endOnFirstByte = true;  // whatever has arrived, else the first byte within the constant
    read.totalDeadline = now + timeouts.ReadTotalTimeoutConstant;
  } else {
    read.totalDeadline = TotalDeadline(now, timeouts.ReadTotalTimeoutMultiplier,
                                       timeouts.ReadTotalTimeoutConstant, read.length);
    read.interval = timeouts.ReadIntervalTimeout;
  }
}

}  // namespace

std::shared_ptr<SerialPort> OpenSerialPort(const std::string& path, DWORD& error) {
  return TtyPort::Open(path, error);
}

}  // namespace win::detail

namespace win {

void GiveBackPort(int descriptor, std::optional<int> driverFlags) {
  // Unsent output is dropped, never drained: a line that stopped taking bytes would otherwise hold
  // the closing thread, the UI thread among them, for the driver's closing wait (30 s by default).
  detail::sys::Flush(descriptor, TCOFLUSH);
  if (driverFlags) detail::RestoreDriverFlags(descriptor, *driverFlags);
  // The exclusive flag outlives our descriptor while another holds the device open.
  ioctl(descriptor, TIOCNXCL);
  detail::sys::Close(descriptor);
}

}  // namespace win

namespace win::detail {

bool Transfer::Finished(Millis now) const {
  if (done == length) return true;
  if (endOnFirstByte && done > 0) return true;
  return now >= NextDeadline();
}

Millis Transfer::NextDeadline() const {
  if (interval > 0 && done > 0) return std::min(totalDeadline, lastByteAt + interval);
  return totalDeadline;
}

std::shared_ptr<TtyPort> TtyPort::Open(const std::string& path, DWORD& error) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = platform::WinErrorFromErrno(errno);
    return nullptr;
  }
  // The wake-up descriptor comes first: once the port is taken, only the I/O thread's start can
  // fail, and that failure closes the port as every close does, giving the exclusive flag back.
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const int failure = wake < 0 ? errno : TakePort(fd);
  if (failure != 0) {
    if (wake >= 0) close(wake);
    sys::Close(fd);
    error = platform::WinErrorFromErrno(failure);
    return nullptr;
  }
  const std::optional<int> driverFlags = TryLowLatency(fd);
  const PortCustody custody = CurrentPortCustody();
  if (custody.taken) custody.taken(fd, driverFlags);
  std::shared_ptr<TtyPort> port(new TtyPort(fd, wake, driverFlags));
  if (!port->StartIo()) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  return port;
}

TtyPort::TtyPort(int fd, int wake, std::optional<int> driverFlags)
    : fd_(fd), wake_(wake), driverFlags_(driverFlags) {}

bool TtyPort::StartIo() {
  try {
    ioThread_ = std::thread([this] { IoLoop(); });
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

TtyPort::~TtyPort() {
  Close();
  close(wake_);
}

void TtyPort::EndOperations() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    AbortWhere(reads_, nullptr);
    AbortWhere(writes_, nullptr);
  }
  changed_.notify_all();
  Wake();
}

void TtyPort::Close() {
  EndOperations();
  // The I/O thread holds no reference to the port, so the last one never drops on it and this
  // join is never the thread joining itself.
  if (ioThread_.joinable()) ioThread_.join();
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  GiveBackPort(fd_, driverFlags_);
  const PortCustody custody = CurrentPortCustody();
  if (custody.released) custody.released(fd_);
  fd_ = -1;
}

BOOL TtyPort::SetTimeouts(const COMMTIMEOUTS& timeouts) {
  std::lock_guard lock(mutex_);
  if (closed_) return Fail(ERROR_INVALID_HANDLE);
  timeouts_ = timeouts;
  return TRUE;
}

BOOL TtyPort::GetTimeouts(COMMTIMEOUTS& timeouts) {
  std::lock_guard lock(mutex_);
  if (closed_) return Fail(ERROR_INVALID_HANDLE);
  timeouts = timeouts_;
  return TRUE;
}

BOOL TtyPort::ClearError(DWORD* errors, COMSTAT* status) {
  std::lock_guard lock(mutex_);
  if (closed_) return Fail(ERROR_INVALID_HANDLE);
  if (errors != nullptr) *errors = 0;  // a tty keeps no line errors to report
  if (status == nullptr) return TRUE;
  int input = 0;
  int output = 0;
  if (ioctl(fd_, FIONREAD, &input) != 0 || ioctl(fd_, TIOCOUTQ, &output) != 0) {
    return Fail(platform::WinErrorFromErrno(errno));
  }
  status->cbInQue = static_cast<DWORD>(input);
  status->cbOutQue = static_cast<DWORD>(output);
  return TRUE;
}

BOOL TtyPort::Purge(DWORD flags) {
  std::lock_guard lock(mutex_);
  if (closed_) return Fail(ERROR_INVALID_HANDLE);
  bool ended = false;
  if ((flags & PURGE_RXABORT) != 0) ended |= AbortWhere(reads_, nullptr);
  if ((flags & PURGE_TXABORT) != 0) ended |= AbortWhere(writes_, nullptr);
  if (ended) {
    changed_.notify_all();
    Wake();
  }
  const bool input = (flags & PURGE_RXCLEAR) != 0;
  const bool output = (flags & PURGE_TXCLEAR) != 0;
  if (!input && !output) return TRUE;
  const int queue = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
  return sys::Flush(fd_, queue) == 0 ? TRUE : Fail(platform::WinErrorFromErrno(errno));
}

BOOL TtyPort::Read(void* buffer, DWORD length, DWORD* read, OVERLAPPED& record,
                   std::shared_ptr<Event> event) {
  std::lock_guard lock(mutex_);
  if (closed_) return Fail(ERROR_INVALID_HANDLE);
  if (Uses(record, true, true)) return Fail(ERROR_INVALID_PARAMETER);
  Transfer transfer{.record = &record,
                    .event = std::move(event),
                    .isRead = true,
                    .into = static_cast<unsigned char*>(buffer),
                    .length = length};
  ApplyReadTimeouts(transfer, timeouts_, ClockNow());
  return Begin(reads_, std::move(transfer), read);
}

BOOL TtyPort::Write(const void* data, DWORD length, DWORD* written, OVERLAPPED& record,
                    std::shared_ptr<Event> event) {
  std::unique_lock lock(mutex_);
  if (closed_) return Fail(ERROR_INVALID_HANDLE);
  changed_.wait(lock, [&] { return closed_ || !Uses(record, false, true); });
  if (closed_) return Fail(ERROR_INVALID_HANDLE);
  if (Uses(record, true, false)) return Fail(ERROR_INVALID_PARAMETER);
  Transfer transfer{.record = &record,
                    .event = std::move(event),
                    .isRead = false,
                    .from = static_cast<const unsigned char*>(data),
                    .length = length};
  transfer.totalDeadline = TotalDeadline(ClockNow(), timeouts_.WriteTotalTimeoutMultiplier,
                                         timeouts_.WriteTotalTimeoutConstant, length);
  return Begin(writes_, std::move(transfer), written);
}

// Tries the transfer at once when nothing is ahead of it; completes it there or leaves it to the
// I/O thread.
BOOL TtyPort::Begin(std::deque<Transfer>& queue, Transfer transfer, DWORD* count) {
  if (count != nullptr) *count = 0;
  if (queue.empty()) {
    if (const int error = Move(transfer, false); error != 0) {
      const DWORD code = platform::WinErrorFromErrno(error);
      RecordResult(*transfer.record, code, 0);
      return Fail(code);
    }
    if (transfer.Finished(ClockNow())) {
      if (count != nullptr) *count = transfer.done;
      Finish(transfer, ERROR_SUCCESS);
      return TRUE;
    }
  }
  RecordResult(*transfer.record, STATUS_PENDING, 0);
  if (transfer.event) transfer.event->Reset();
  queue.push_back(std::move(transfer));
  changed_.notify_all();
  Wake();
  return Fail(ERROR_IO_PENDING);
}

void TtyPort::AwaitEnd(const OVERLAPPED& record) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !Uses(record, true, true); });
}

BOOL TtyPort::Cancel(const OVERLAPPED* record) {
  std::lock_guard lock(mutex_);
  if (closed_) return Fail(ERROR_INVALID_HANDLE);
  const bool readEnded = AbortWhere(reads_, record);
  const bool writeEnded = AbortWhere(writes_, record);
  if (!readEnded && !writeEnded) return Fail(ERROR_NOT_FOUND);
  changed_.notify_all();
  Wake();
  return TRUE;
}

bool TtyPort::Uses(const OVERLAPPED& record, bool reads, bool writes) const {
  const auto onRecord = [&](const Transfer& transfer) { return transfer.record == &record; };
  return (reads && std::ranges::any_of(reads_, onRecord)) ||
         (writes && std::ranges::any_of(writes_, onRecord));
}

bool TtyPort::AbortWhere(std::deque<Transfer>& queue, const OVERLAPPED* record) {
  const auto aborted = [&](Transfer& transfer) {
    if (record != nullptr && transfer.record != record) return false;
    Finish(transfer, ERROR_OPERATION_ABORTED);
    return true;
  };
  return std::erase_if(queue, aborted) > 0;
}

int TtyPort::Move(Transfer& transfer, bool hungUp) {
  return transfer.isRead ? MoveIn(transfer, hungUp) : MoveOut(transfer, hungUp);
}

// Returns 0 or the errno that ends the transfer. End of file and a hang-up with nothing to read
// count as EIO: the line is gone.
int TtyPort::MoveIn(Transfer& transfer, bool hungUp) {
  while (transfer.done < transfer.length) {
    const ssize_t got =
        sys::Read(fd_, transfer.into + transfer.done, transfer.length - transfer.done);
    if (got > 0) {
      transfer.done += static_cast<DWORD>(got);
      transfer.lastByteAt = ClockNow();
    } else if (got == 0) {
      return EIO;
    } else if (errno == EAGAIN) {
      return hungUp ? EIO : 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

int TtyPort::MoveOut(Transfer& transfer, bool hungUp) {
  while (transfer.done < transfer.length) {
    const ssize_t put = write(fd_, transfer.from + transfer.done, transfer.length - transfer.done);
    if (put > 0) {
      transfer.done += static_cast<DWORD>(put);
    } else if (put == 0 || errno == EAGAIN) {
      return hungUp ? EIO : 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// The line cannot be waited on: rather than spin, the I/O thread ends every transfer under way
// with `error` and waits for the next one to try again.
void TtyPort::FailAll(DWORD error) {
  for (std::deque<Transfer>* queue : {&reads_, &writes_}) {
    for (Transfer& transfer : *queue) Finish(transfer, error);
    queue->clear();
  }
  changed_.notify_all();
}

void TtyPort::Finish(Transfer& transfer, DWORD error) {
  RecordResult(*transfer.record, error, transfer.done);
  if (transfer.event) transfer.event->Set();
}

// Carries the front transfer of `queue` on after poll() reported `revents` on the line, and ends
// it (and the ones after it) when done, failed or out of time.
void TtyPort::Service(std::deque<Transfer>& queue, short revents) {
  const bool hungUp = (revents & (POLLHUP | POLLERR)) != 0;
  while (!queue.empty()) {
    Transfer& transfer = queue.front();
    const int error = revents != 0 ? Move(transfer, hungUp) : 0;
    if (error == 0 && !transfer.Finished(ClockNow())) return;
    Finish(transfer, error == 0 ? ERROR_SUCCESS : platform::WinErrorFromErrno(error));
    queue.pop_front();
    changed_.notify_all();
  }
}

Millis TtyPort::NextDeadline() const {
  Millis deadline = kNever;
  if (!reads_.empty()) deadline = std::min(deadline, reads_.front().NextDeadline());
  if (!writes_.empty()) deadline = std::min(deadline, writes_.front().NextDeadline());
  return deadline;
}

void TtyPort::IoLoop() {
  std::unique_lock lock(mutex_);
  while (!closed_) {
    const short events =
        static_cast<short>((reads_.empty() ? 0 : POLLIN) | (writes_.empty() ? 0 : POLLOUT));
    // With nothing under way the line is left out: a hung-up line would report POLLHUP for ever.
    pollfd fds[2] = {{wake_, POLLIN, 0}, {events != 0 ? fd_ : -1, events, 0}};
    const Millis deadline = NextDeadline();
    const int timeout = deadline == kNever
                            ? -1
                            : platform::RealTimeoutMs(std::max<Millis>(0, deadline - ClockNow()));
    lock.unlock();
    const int ready = sys::Poll(fds, 2, timeout);
    const int error = ready < 0 ? errno : 0;
    lock.lock();
    if (closed_) break;
    if (error == EINTR) continue;
    if (error != 0) {
      FailAll(platform::WinErrorFromErrno(error));
      changed_.wait(lock, [&] { return closed_ || !reads_.empty() || !writes_.empty(); });
      continue;
    }
    DrainWake();
    Service(reads_, fds[1].revents);
    Service(writes_, fds[1].revents);
  }
}

void TtyPort::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = write(wake_, &one, sizeof one);
}

void TtyPort::DrainWake() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t ignored = read(wake_, &count, sizeof count);
}

}  // namespace win::detail
