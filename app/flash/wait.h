// What the command and a port's process wait on, whichever system runs them: on POSIX a
// descriptor, polled for something to read or for room to write; on Windows an event object,
// which the thread that serves the source (a stop handler, a pipe's reader, an output's writer)
// sets. Several sources may share one event there; each is then said to be ready, and its owner
// looks at what it holds, as it does after a wake-up on POSIX.
#pragma once

#include <cstdint>
#include <vector>

namespace flash {

struct Waitable {
  std::intptr_t native = -1;  // the descriptor, or the event's handle
  bool forRoom = false;       // POSIX: room to write is awaited, not something to read
};

// Waits until one of `sources` is ready or `timeoutMs` (-1: no limit) has passed; one entry per
// source, true for those that are ready.
std::vector<bool> WaitForAny(const std::vector<Waitable>& sources, int timeoutMs);

// A wake-up that any thread sets and one thread waits on: on POSIX an eventfd, on Windows an
// auto-reset event.
class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  void Set();
  // Clears it: what woke the waiter is looked at after this.
  void Clear();
  Waitable Ready() const { return {native_, false}; }

 private:
  std::intptr_t native_;
};

}  // namespace flash
