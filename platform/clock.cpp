#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/runtime_p.h"

namespace platform {
namespace {

std::atomic<std::uint32_t> g_scale{1};

// A test's observer is called under this lock, so that a runtime installed while the worker
// sleeps replaces it safely; the program itself, with no observer, never takes the lock.
std::mutex g_observerLock;
SleepObserver g_observer;
std::atomic<bool> g_observerInstalled{false};

void Observe(Millis ms) {
  if (!g_observerInstalled.load(std::memory_order_acquire)) return;
  const std::lock_guard lock(g_observerLock);
  if (g_observer) g_observer(ms);
}

std::int64_t MonotonicNanos() {
  using std::chrono::steady_clock;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Millis ClockNow() {
  // Whole milliseconds first, so that a large test scale cannot overflow after long uptimes.
  const std::int64_t nanos = MonotonicNanos();
  const std::int64_t scale = g_scale.load(std::memory_order_relaxed);
  return nanos / 1'000'000 * scale + nanos % 1'000'000 * scale / 1'000'000;
}

void ClockSleep(Millis ms) {
  Observe(ms);
  if (ms <= 0) return;
  const std::int64_t nanos = ms * 1'000'000 / g_scale.load(std::memory_order_relaxed);
  std::this_thread::sleep_for(std::chrono::nanoseconds(nanos));
}

int RealTimeoutMs(Millis ms) {
  if (ms < 0) return -1;
  const std::uint32_t scale = g_scale.load(std::memory_order_relaxed);
  const Millis real = (ms + scale - 1) / scale;
  return real > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(real);
}

namespace detail {

void SetClockScale(std::uint32_t scale) {
  g_scale.store(scale == 0 ? 1 : scale, std::memory_order_relaxed);
}

void SetSleepObserver(platform::SleepObserver observer) {
  const std::lock_guard lock(g_observerLock);
  g_observer = std::move(observer);
  g_observerInstalled.store(static_cast<bool>(g_observer), std::memory_order_release);
}

}  // namespace detail

}  // namespace platform
