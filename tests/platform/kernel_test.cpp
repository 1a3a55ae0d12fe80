// Events, pauses, handles and the per-thread error code of the kernel layer, which keep the same
// guarantees on every system.
#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"
#include "platform/runtime.h"
#include "platform/win32_kernel.h"

namespace {

using namespace win;

// Each test runs inside a ScopedRuntime built from a default platform::Runtime and held for the
// fixture's life; the clock tests install a scaled runtime on top of it.
class EventTest : public ::testing::Test {
 protected:
  const platform::ScopedRuntime runtime_{platform::Runtime{}};
};

TEST_F(EventTest, ManualResetStaysSignalledUntilReset) {
  const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, 0u);
  // A zero timeout only polls, so an event that is not yet signalled gives WAIT_TIMEOUT at once.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  // A manual-reset event is not consumed by a wait, so after the zero-timeout wait even an
  // INFINITE wait returns at once.
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST_F(EventTest, AutoResetIsTakenByOneWait) {
  const HANDLE event = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  // The second argument FALSE makes the event auto-reset and the third TRUE creates it signalled:
  // the first wait takes the signal, so the second sees it cleared.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST_F(EventTest, TimedWaitRunsOnThePlatformClock) {
  // Elapsed time is read from platform::ClockNow, so whatever the scale, the wait must cover 3000
  // ms of that clock before it times out.
  platform::InstallRuntime(platform::WithClockScale(100));
  const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const platform::Millis start = platform::ClockNow();
  EXPECT_EQ(WaitForSingleObject(event, 3000), WAIT_TIMEOUT);
  EXPECT_GE(platform::ClockNow() - start, 3000);
  CloseHandle(event);
}

TEST_F(EventTest, SleepRunsOnThePlatformClock) {
  platform::InstallRuntime(platform::WithClockScale(100));
  const platform::Millis start = platform::ClockNow();
  Sleep(3000);
  EXPECT_GE(platform::ClockNow() - start, 3000);
}

TEST_F(EventTest, WaitEndsWhenAnotherThreadSets) {
  const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The setter may run before or after the wait begins; in either order the manual-reset event
  // ends the INFINITE wait.
  std::thread setter([event] { SetEvent(event); });
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  setter.join();
  CloseHandle(event);
}

TEST_F(EventTest, ClosedHandleFailsAndIsNeverReused) {
  const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  EXPECT_FALSE(SetEvent(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  // A fresh handle must differ from the closed one, so a stale handle can never reach a new
  // object.
  const HANDLE next = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_NE(next, event);
  EXPECT_NE(next, INVALID_HANDLE_VALUE);
  CloseHandle(next);
}

TEST_F(EventTest, LastErrorBelongsToTheThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  DWORD seen = 0;
  std::thread other([&] {
    SetLastError(ERROR_GEN_FAILURE);
    seen = GetLastError();
  });
  other.join();
  EXPECT_EQ(seen, ERROR_GEN_FAILURE);
  // The other thread's SetLastError did not touch this thread's code.
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// The code is the layer's own: the system calls that starting and joining a thread make (which
// reset the system's own code on Windows) leave it as the failing call set it.
TEST_F(EventTest, LastErrorOutlivesTheRuntimesOwnCalls) {
  // SetEvent(0) fails with ERROR_INVALID_HANDLE; a thread start and join and a successful
  // CreateEventA come between, and the code still reads as the failed call left it.
  EXPECT_FALSE(SetEvent(0));
  std::thread([] {}).join();
  const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(event);
}

}  // namespace
