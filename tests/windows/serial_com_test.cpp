// The serial layer on Windows against the device simulator on a Wine COM port
// (scripts/wine/com-case): the system's own port, set raw, with the system's overlapped I/O, time-
// outs, purges and cancels behind our records and events.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "job/update_job.h"
#include "link/announce.h"
#include "link/port_timeouts.h"
#include "platform/clock.h"
#include "platform/runtime.h"
#include "platform/serial.h"
#include "platform/win32_kernel.h"
#include "tests/support/frames.h"
#include "tests/windows/com_case.h"

namespace {

using namespace win;

constexpr DWORD kReplySize = 14;
constexpr std::size_t kReplyCode = 9;
constexpr std::uint8_t kAck = 0x04;
constexpr COMMTIMEOUTS kWaitForever{};

HANDLE OpenPort(const std::string& name) {
  return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, 0);
}

// A record with an event of its own, closed with it.
struct Record {
  Record() { overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
  ~Record() { CloseHandle(overlapped.hEvent); }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  OVERLAPPED overlapped;
};

class SerialComTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(com_, 0) << "run through scripts/wine/com-case";
    port_ = OpenPort(name_);
    ASSERT_NE(port_, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  }
  void TearDown() override {
    if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
  }

  void SetLine(DWORD speed) {
    DCB dcb;
    ASSERT_TRUE(GetCommState(port_, &dcb));
    dcb.BaudRate = speed;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    ASSERT_TRUE(SetCommState(port_, &dcb)) << "error " << GetLastError();
  }

  // A read of one byte that nothing answers, under way on `record`.
  void StartSilentRead(Record& record) {
    ASSERT_TRUE(SetCommTimeouts(port_, &kWaitForever));
    DWORD count = 0;
    ASSERT_FALSE(ReadFile(port_, buffer_.data(), 1, &count, &record.overlapped));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  }

  const platform::ScopedRuntime runtime_{platform::Runtime{}};
  const int com_ = wintest::CaseCom();
  const std::string name_ = "COM" + std::to_string(com_);
  HANDLE port_ = INVALID_HANDLE_VALUE;
  std::array<std::uint8_t, 50> buffer_{};
};

// A terminal program left XON/XOFF on: the device's acknowledgement 0x11 would never arrive.
TEST_F(SerialComTest, LineIsRawWhateverAnotherProgramLeft) {
  CloseHandle(port_);
  ASSERT_TRUE(wintest::LeaveTerminalSettings(com_));
  port_ = OpenPort(name_);
  ASSERT_NE(port_, INVALID_HANDLE_VALUE);
  SetLine(57600);
  DCB ours;
  ASSERT_TRUE(GetCommState(port_, &ours));
  EXPECT_EQ(ours.BaudRate, 57600u);
  EXPECT_EQ(ours.ByteSize, 8);
  CloseHandle(port_);
  port_ = INVALID_HANDLE_VALUE;

  const auto left = wintest::ReadLineSettings(com_);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->baudRate, 57600u);
  EXPECT_EQ(left->byteSize, 8);
  EXPECT_EQ(left->parity, NOPARITY);
  EXPECT_EQ(left->stopBits, ONESTOPBIT);
  EXPECT_TRUE(left->binary);
  EXPECT_FALSE(left->parityCheck);
  EXPECT_FALSE(left->xonXoffOut);
  EXPECT_FALSE(left->xonXoffIn);
  EXPECT_FALSE(left->ctsFlow);
  EXPECT_FALSE(left->dsrFlow);
  EXPECT_FALSE(left->rtsHandshake);
}

// The announce as the worker sends it, by the device-namespace name, and the reply through a read
// that the interval time-out ends after its 14 bytes.
TEST_F(SerialComTest, AnnounceIsAnsweredThroughAnOverlappedRead) {
  platform::InstallRuntime(platform::WithClockScale(10));
  CloseHandle(port_);
  port_ = OpenPort("\\\\.\\" + name_);
  ASSERT_NE(port_, INVALID_HANDLE_VALUE);
  SetLine(9600);
  ASSERT_TRUE(SetCommTimeouts(port_, &devlink::kPortTimeouts));
  const auto job = std::make_unique<job::UpdateJob>();
  job->deviceType = job::DeviceType::Keyboard;
  const devlink::AnnounceFrame frame = devlink::BuildAnnounceFrame(*job);

  Record write;
  Record read;
  DWORD count = 0;
  WriteFile(port_, frame.data(), static_cast<DWORD>(frame.size()), &count, &write.overlapped);
  if (!ReadFile(port_, buffer_.data(), static_cast<DWORD>(buffer_.size()), &count,
                &read.overlapped)) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_EQ(WaitForSingleObject(read.overlapped.hEvent, INFINITE), WAIT_OBJECT_0);
  }
  ASSERT_TRUE(GetOverlappedResult(port_, &read.overlapped, &count, FALSE))
      << "error " << GetLastError();
  EXPECT_EQ(count, kReplySize);
  EXPECT_EQ(buffer_[kReplyCode], kAck);
}

// Windows' answer. Wine ends such a read as failed with ERROR_TIMEOUT (1460); the layer gives the
// Windows answer there too, and the test holds it to that.
TEST_F(SerialComTest, ReadThatTimesOutEmptyIsTrueWithNoBytesOnThePlatformClock) {
  platform::InstallRuntime(platform::WithClockScale(100));
  const COMMTIMEOUTS twoSeconds{.ReadTotalTimeoutConstant = 2000};
  ASSERT_TRUE(SetCommTimeouts(port_, &twoSeconds));
  Record read;
  const platform::Millis start = platform::ClockNow();
  DWORD count = 99;
  if (!ReadFile(port_, buffer_.data(), 1, &count, &read.overlapped)) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_EQ(WaitForSingleObject(read.overlapped.hEvent, INFINITE), WAIT_OBJECT_0);
  }
  EXPECT_TRUE(GetOverlappedResult(port_, &read.overlapped, &count, FALSE))
      << "error " << GetLastError();
  EXPECT_EQ(count, 0u);
  EXPECT_GE(platform::ClockNow() - start, 2000);
}

// A cancel and an aborting purge end the read under way before they return, as aborted. Wine's
// purge alone would leave it running; the layer cancels it too.
TEST_F(SerialComTest, CancelAndAbortingPurgeEndTheReadUnderWay) {
  const struct {
    const char* how;
    BOOL (*end)(HANDLE port, OVERLAPPED* record);
  } ways[] = {
      {"CancelIoEx", [](HANDLE port, OVERLAPPED* record) { return CancelIoEx(port, record); }},
      {"PurgeComm", [](HANDLE port, OVERLAPPED*) { return PurgeComm(port, PURGE_RXABORT); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    Record read;
    StartSilentRead(read);
    ASSERT_TRUE(way.end(port_, &read.overlapped));
    EXPECT_TRUE(HasOverlappedIoCompleted(&read.overlapped));
    EXPECT_EQ(WaitForSingleObject(read.overlapped.hEvent, 0), WAIT_OBJECT_0);
    DWORD count = 0;
    EXPECT_FALSE(GetOverlappedResult(port_, &read.overlapped, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_FALSE(CancelIoEx(port_, &read.overlapped));
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
  }
}

// The UI thread closes the port while the worker waits for a byte: the read ends aborted, and the
// port can be opened again at once. (The layer cancels the read before it closes the system's
// handle; Wine, closed with a read under way, ends it with ERROR_HANDLES_CLOSED, 676, from the
// status 0x8000000A.)
TEST_F(SerialComTest, CloseFromAnotherThreadEndsTheReadUnderWay) {
  Record read;
  StartSilentRead(read);
  std::thread closer([port = port_] { EXPECT_TRUE(CloseHandle(port)); });
  EXPECT_EQ(WaitForSingleObject(read.overlapped.hEvent, INFINITE), WAIT_OBJECT_0);
  closer.join();
  DWORD count = 0;
  EXPECT_FALSE(GetOverlappedResult(port_, &read.overlapped, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_FALSE(CloseHandle(port_));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  const HANDLE closed = port_;
  port_ = OpenPort(name_);
  ASSERT_NE(port_, INVALID_HANDLE_VALUE);
  EXPECT_NE(port_, closed);
}

// The device stopped reading (the simulator holds the line): a write that its time-out ends is a
// success with what went out, and a close with a write stuck on the line returns at once, the
// write aborted.
TEST_F(SerialComTest, StalledLineEndsAWriteByItsTimeOutAndTheCloseDoesNotWait) {
  platform::InstallRuntime(platform::WithClockScale(100));
  SetLine(57600);
  const COMMTIMEOUTS twoSeconds{.WriteTotalTimeoutConstant = 2000};
  ASSERT_TRUE(SetCommTimeouts(port_, &twoSeconds));
  // Two frames: the simulator takes the first and holds the line once the second has begun.
  const std::vector<std::uint8_t> frames =
      testsupport::Join({testsupport::MakeFrame(0xFFFF), testsupport::MakeFrame(0xFFFF)});
  const auto length = static_cast<DWORD>(frames.size());
  Record write;
  DWORD count = 0;
  if (!WriteFile(port_, frames.data(), length, &count, &write.overlapped)) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_EQ(WaitForSingleObject(write.overlapped.hEvent, INFINITE), WAIT_OBJECT_0);
  }
  ASSERT_TRUE(GetOverlappedResult(port_, &write.overlapped, &count, FALSE))
      << "error " << GetLastError();
  EXPECT_LT(count, length);

  ASSERT_TRUE(SetCommTimeouts(port_, &kWaitForever));
  ASSERT_FALSE(WriteFile(port_, frames.data(), length, &count, &write.overlapped));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_TRUE(CloseHandle(port_));
  EXPECT_TRUE(HasOverlappedIoCompleted(&write.overlapped));
  EXPECT_FALSE(GetOverlappedResult(port_, &write.overlapped, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  port_ = INVALID_HANDLE_VALUE;
}

// Windows refuses a second open of a port opened with share mode 0, with ERROR_ACCESS_DENIED.
// Wine lets it through; there the test only checks that the first handle still works.
TEST_F(SerialComTest, SecondOpenOfAnOpenPortIsRefused) {
  const HANDLE second = OpenPort(name_);
  if (wintest::RunningUnderWine()) {
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
  } else {
    EXPECT_EQ(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  DCB dcb;
  EXPECT_TRUE(GetCommState(port_, &dcb));
}

// COM0, other names, and a COM number with no port behind it. Windows says ERROR_FILE_NOT_FOUND
// for the last; Wine serves a port of its list that leads nowhere as a device that keeps no line
// settings, which the layer refuses with the system's ERROR_INVALID_FUNCTION (1).
TEST(SerialComNames, NamesThatDesignateNoPortDoNotOpen) {
  constexpr DWORD kInvalidFunction = 1;
  const platform::ScopedRuntime runtime{platform::Runtime{}};
  for (const char* name : {"COM0", "\\\\.\\COM0", "LPT1", "COM", "COM16", "\\\\.\\COM16"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(OpenPort(name), INVALID_HANDLE_VALUE);
    const DWORD error = GetLastError();
    const bool unlistedName = std::string(name).find("16") == std::string::npos;
    if (unlistedName || !wintest::RunningUnderWine()) {
      EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    } else {
      EXPECT_EQ(error, kInvalidFunction);
    }
  }
}

}  // namespace
