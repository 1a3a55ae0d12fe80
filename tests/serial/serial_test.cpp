// The serial layer over real pseudo-terminals: the test holds the master side as the device and
// the layer opens the slave side as "COM1".
#include "platform/serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/runtime.h"
#include "platform/win32_kernel.h"
#include "tests/serial/system_calls_fake.h"
#include "tests/support/process.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace win;

// The device side of a pseudo-terminal, written and read as the device.
class Pty : public testsupport::PseudoTerminal {
 public:
  // The whole vector goes out in one write on the device side; a short write fails the assertion
  // rather than being retried.
  void Send(const std::vector<BYTE>& bytes) const {
    ASSERT_EQ(write(DeviceFd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads exactly `count` bytes, waiting for them as long as it takes.
  std::vector<BYTE> Receive(std::size_t count) const {
    // read blocks until some bytes come; n <= 0 (end of file, hang-up or error) stops the loop
    // early, and the vector is shrunk to what came, so callers see a short result by its size.
    std::vector<BYTE> bytes(count);
    std::size_t got = 0;
    while (got < count) {
      const ssize_t n = read(DeviceFd(), bytes.data() + got, count - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  }
};

// Share mode 0 and FILE_FLAG_OVERLAPPED: each transfer in these tests takes an OVERLAPPED record
// and may go pending.
HANDLE OpenPort(const char* name) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, 0);
}

// i * 7 alone would repeat every 256 bytes; the i / 251 term shifts the sequence every 251 bytes,
// so a lost or doubled block shows in the comparison. For example i = 251 gives 1757 + 1 = 1758,
// byte 222 rather than 221.
std::vector<BYTE> Pattern(std::size_t size) {
  std::vector<BYTE> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(i * 7 + i / 251);
  return bytes;
}

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only "COM1" maps to the slave path of this test's pseudo-terminal; any other name gets an
    // empty string, which an open reports as ERROR_FILE_NOT_FOUND.
    runtime_.emplace(platform::WithPortResolver([path = pty_.PortPath()](std::string_view name) {
      return name == "COM1" ? path : std::string();
    }));
    // The fixture holds COM1 open for each test, which is why a second open in
    // PortIsExclusiveUntilClosed fails.
    port_ = OpenPort("COM1");
    ASSERT_NE(port_, INVALID_HANDLE_VALUE) << GetLastError();
    // One manual-reset event per record, so read and write completions are waited on separately.
    read_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    write_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }

  void TearDown() override {
    // Tests that closed the port themselves set port_ to 0 so it is not closed twice; the runtime
    // goes after the handles, and the fake's injected failures are cleared last so none reaches
    // the next test.
    if (port_ != 0) CloseHandle(port_);
    CloseHandle(read_.hEvent);
    CloseHandle(write_.hEvent);
    runtime_.reset();
    fake_sys::Reset();
  }

  void SetTimeouts(DWORD interval, DWORD multiplier, DWORD constant) {
    // The read interval, read multiplier and read constant come first; the write multiplier and
    // constant are given the same values as the read ones.
    COMMTIMEOUTS timeouts{interval, multiplier, constant, multiplier, constant};
    ASSERT_TRUE(SetCommTimeouts(port_, &timeouts));
  }

  // Waits until the port has `count` bytes queued for reading.
  void AwaitInput(DWORD count) {
    COMSTAT status;
    // Up to 2000 polls of cbInQue with 1 ms sleeps, about two seconds of wall time, before the
    // test fails.
    for (int i = 0; i < 2000; ++i) {
      ASSERT_TRUE(ClearCommError(port_, nullptr, &status));
      if (status.cbInQue >= count) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "input never arrived";
  }

  // Issues a read that must go pending and waits for its end; returns GetOverlappedResult's result.
  BOOL PendingRead(BYTE* buffer, DWORD length, DWORD& count) {
    DWORD ignored = 0;
    // The read must go pending; the INFINITE wait on its event comes first, so GetOverlappedResult
    // is called with bWait FALSE on a finished transfer.
    EXPECT_FALSE(ReadFile(port_, buffer, length, &ignored, &read_));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(WaitForSingleObject(read_.hEvent, INFINITE), WAIT_OBJECT_0);
    return GetOverlappedResult(port_, &read_, &count, FALSE);
  }

  Pty pty_;
  std::optional<platform::ScopedRuntime> runtime_;
  HANDLE port_ = 0;
  OVERLAPPED read_;
  OVERLAPPED write_;
};

// The resolver sees only names that pass the filter: "COM1", and "\\\\.\\COM10" with its prefix
// stripped to "COM10". COM0, a leading zero, no number, trailing text, LPT, lower case and garbage
// are refused before it; every name still fails with ERROR_FILE_NOT_FOUND because the resolver
// returns empty.
TEST(PortNames, OnlyComWithANumberFromOneReachesTheResolver) {
  std::vector<std::string> asked;
  {
    const platform::ScopedRuntime runtime(platform::WithPortResolver([&](std::string_view name) {
      asked.emplace_back(name);
      return std::string();
    }));
    for (const char* name : {"COM0", "COM1", "\\\\.\\COM10", "garbage", "COM01", "COM", "COM2x",
                             "\\\\.\\LPT1", "com3"}) {
      EXPECT_EQ(OpenPort(name), INVALID_HANDLE_VALUE) << name;
      EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << name;
    }
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"COM1", "COM10"}));
}

TEST(PortNames, DefaultResolverPrefersTheComAlias) {
  // The default resolver gives an empty path for COM0 and for a name that is not COM.
  EXPECT_EQ(DefaultPortResolver("COM0"), "");
  EXPECT_EQ(DefaultPortResolver("LPT1"), "");
  struct stat entry {};
  // lstat counts the entry even when it is a dangling link; without /dev/com7 the expected
  // fallback is ttyS6, one less than the COM number.
  const std::string expected = lstat("/dev/com7", &entry) == 0 ? "/dev/com7" : "/dev/ttyS6";
  EXPECT_EQ(DefaultPortResolver("COM7"), expected);
}

// A device folder of the test's own: com1 links to a pseudo-terminal, com2 is a dangling link
// (its adapter unplugged) next to a ttyS1 that a fallback would reach, com3 does not exist.
class DeviceFolder : public ::testing::Test {
 protected:
  // com1 points at the adapter's pseudo-terminal, com2 at a "gone" entry that is never created,
  // and ttyS1 and ttyS2 at two more pseudo-terminals; no com3 entry is made.
  void SetUp() override {
    Link(adapter_.PortPath(), "com1");
    Link(folder_ + "/gone", "com2");
    Link(board_.PortPath(), "ttyS1");
    Link(fallback_.PortPath(), "ttyS2");
    // The installed runtime uses the same resolver that the test below also calls directly.
    runtime_.emplace(platform::WithPortResolver(DeviceFolderResolver(folder_)));
  }
  void TearDown() override { runtime_.reset(); }
  void Link(const std::string& target, const char* name) {
    ASSERT_EQ(symlink(target.c_str(), (folder_ + "/" + name).c_str()), 0);
  }

  const testsupport::TempDir devices_;
  const std::string folder_ = devices_.Path().string();
  Pty adapter_;
  Pty board_;
  Pty fallback_;
  std::optional<platform::ScopedRuntime> runtime_;
};

TEST_F(DeviceFolder, ComEntryIsThePortEvenWhenItsLinkDangles) {
  const auto resolve = DeviceFolderResolver(folder_);
  // COM2 resolves to its own dangling link rather than falling back to ttyS1, so its open fails
  // instead of reaching the board; COM3 has no com entry and falls back to ttyS2, one less than
  // its number.
  EXPECT_EQ(resolve("COM1"), folder_ + "/com1");
  EXPECT_EQ(resolve("COM2"), folder_ + "/com2");
  EXPECT_EQ(resolve("COM3"), folder_ + "/ttyS2");
  EXPECT_EQ(resolve("COM0"), "");

  const HANDLE adapter = OpenPort("COM1");
  EXPECT_NE(adapter, INVALID_HANDLE_VALUE);
  const HANDLE gone = OpenPort("COM2");
  EXPECT_EQ(gone, INVALID_HANDLE_VALUE) << "the board's own port was opened instead";
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The "\\\\.\\" form resolves like the plain name and reaches the fallback.
  const HANDLE fallback = OpenPort("\\\\.\\COM3");
  EXPECT_NE(fallback, INVALID_HANDLE_VALUE);
  // The failed open is INVALID_HANDLE_VALUE and is skipped here.
  for (const HANDLE port : {adapter, gone, fallback}) {
    if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
  }
}

TEST(PortNames, MissingDeviceIsFileNotFound) {
  const platform::ScopedRuntime runtime(platform::WithPortResolver(
      [](std::string_view) { return std::string("/dev/nonexistent-port"); }));
  // A resolved path that does not exist is reported the same way as an unknown name.
  EXPECT_EQ(OpenPort("COM1"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(PortOpening, FailedOpenLeavesTheDeviceFreeForOthers) {
  Pty pty;
  const platform::ScopedRuntime runtime(
      platform::WithPortResolver([&](std::string_view) { return pty.PortPath(); }));
  // The open must undo the lock and the exclusive mode it set before the failing attribute call: a
  // plain open of the slave then succeeds and TIOCGEXCL reads 0.
  fake_sys::FailNextSetAttributes(EIO);  // after the port was locked and made exclusive
  EXPECT_EQ(OpenPort("COM1"), INVALID_HANDLE_VALUE);
  const int fd = open(pty.PortPath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0) << "the device stayed exclusive";
  int exclusive = -1;
  ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  close(fd);
}

// The low-latency mode (with it the FTDI latency timer of 1 ms) is ours only while we hold the
// port: the next program finds the driver as we found it.
TEST(PortOpening, LowLatencyModeIsGivenBackAtClose) {
  Pty pty;
  const platform::ScopedRuntime runtime(
      platform::WithPortResolver([&](std::string_view) { return pty.PortPath(); }));
  // The fake driver starts with these flags; the open adds ASYNC_LOW_LATENCY and the close must
  // restore exactly the flags found, leaving the others as they were. The fake is reset by hand
  // because this test has no fixture.
  constexpr int kFoundFlags = ASYNC_SKIP_TEST | ASYNC_SPD_HI;
  fake_sys::EmulateSerialDriver(kFoundFlags);
  const HANDLE port = OpenPort("COM1");
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fake_sys::SerialDriverFlags(), kFoundFlags | ASYNC_LOW_LATENCY);
  ASSERT_TRUE(CloseHandle(port));
  EXPECT_EQ(fake_sys::SerialDriverFlags(), kFoundFlags);
  fake_sys::Reset();
}

TEST_F(SerialTest, PortIsExclusiveUntilClosed) {
  // A second open while the fixture holds the port fails with ERROR_SHARING_VIOLATION; once the
  // port is closed, it opens again.
  EXPECT_EQ(OpenPort("COM1"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  ASSERT_TRUE(CloseHandle(port_));
  port_ = OpenPort("COM1");
  EXPECT_NE(port_, INVALID_HANDLE_VALUE);
}

TEST_F(SerialTest, PortThatAnotherProcessLocksDoesNotOpen) {
  // port_ is zeroed so TearDown skips the closed handle; while another process holds the device
  // the open is refused, and after the holder's scope ends it succeeds.
  ASSERT_TRUE(CloseHandle(port_));
  port_ = 0;
  {
    const testsupport::HoldingProcess holder(pty_.PortPath());
    ASSERT_TRUE(holder.Holds());
    EXPECT_EQ(OpenPort("COM1"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  }
  port_ = OpenPort("COM1");
  EXPECT_NE(port_, INVALID_HANDLE_VALUE);
}

TEST_F(SerialTest, LineSpeedReachesTheDeviceSide) {
  // Each rate is paired with the termios speed constant that the master side of the
  // pseudo-terminal must then report.
  const std::pair<DWORD, speed_t> speeds[] = {{9600, B9600}, {57600, B57600}, {115200, B115200}};
  for (const auto& [rate, code] : speeds) {
    const DCB wanted{rate, 8, NOPARITY, ONESTOPBIT};
    ASSERT_TRUE(SetCommState(port_, &wanted)) << rate << " " << GetLastError();
    DCB back;
    ASSERT_TRUE(GetCommState(port_, &back));
    EXPECT_EQ(back.BaudRate, rate);
    EXPECT_EQ(back.ByteSize, 8);
    EXPECT_EQ(back.Parity, NOPARITY);
    EXPECT_EQ(back.StopBits, ONESTOPBIT);
    termios device{};
    ASSERT_EQ(tcgetattr(pty_.DeviceFd(), &device), 0);
    EXPECT_EQ(cfgetospeed(&device), code);
  }
}

TEST_F(SerialTest, FramingIsAppliedOrRefusedNeverMisreported) {
  // A pseudo-terminal keeps 8N1 whatever it is asked; a real UART takes these.
  const DCB framings[] = {{9600, 7, EVENPARITY, TWOSTOPBITS}, {1200, 5, ODDPARITY, ONESTOPBIT}};
  for (const DCB& wanted : framings) {
    // A framing is either refused with ERROR_NOT_SUPPORTED or applied and read back exactly as
    // asked; one that succeeds but reads back otherwise fails the test.
    if (!SetCommState(port_, &wanted)) {
      EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
      continue;
    }
    DCB back;
    ASSERT_TRUE(GetCommState(port_, &back));
    EXPECT_EQ(back.ByteSize, wanted.ByteSize);
    EXPECT_EQ(back.Parity, wanted.Parity);
    EXPECT_EQ(back.StopBits, wanted.StopBits);
  }
  // Each entry is off in one field (rate, byte size, parity, stop bits) and must fail with
  // ERROR_INVALID_PARAMETER, unlike a valid framing the device cannot take.
  const DCB invalid[] = {{12345, 8, NOPARITY, ONESTOPBIT},
                         {9600, 9, NOPARITY, ONESTOPBIT},
                         {9600, 8, 3, ONESTOPBIT},
                         {9600, 8, NOPARITY, 1}};
  for (const DCB& wanted : invalid) {
    EXPECT_FALSE(SetCommState(port_, &wanted));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST_F(SerialTest, ReadCompletesAtOnceWhenTheBytesAreThere) {
  // The bytes are already queued, so the read completes at once with TRUE and a count of 3 instead
  // of going pending.
  SetTimeouts(1000, 500, 5000);
  pty_.Send({1, 2, 3});
  AwaitInput(3);
  BYTE buffer[3] = {};
  DWORD count = 0;
  ASSERT_TRUE(ReadFile(port_, buffer, 3, &count, &read_));
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(std::vector<BYTE>(buffer, buffer + 3), (std::vector<BYTE>{1, 2, 3}));
}

TEST_F(SerialTest, PendingReadCompletesThroughItsEvent) {
  SetTimeouts(1000, 500, 5000);
  BYTE byte = 0;
  DWORD count = 99;
  // Nothing is queued, so the read goes pending; its event is not set, and a non-waiting
  // GetOverlappedResult reports ERROR_IO_INCOMPLETE.
  ASSERT_FALSE(ReadFile(port_, &byte, 1, &count, &read_));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(WaitForSingleObject(read_.hEvent, 0), WAIT_TIMEOUT);
  EXPECT_FALSE(GetOverlappedResult(port_, &read_, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  // Reissuing on a record whose read is still pending is refused, and the first read keeps the
  // record and later completes on it.
  EXPECT_FALSE(ReadFile(port_, &byte, 1, &count, &read_));  // the record is taken
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  pty_.Send({0x11});
  EXPECT_EQ(WaitForSingleObject(read_.hEvent, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetOverlappedResult(port_, &read_, &count, FALSE));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(byte, 0x11);
}

TEST_F(SerialTest, BytesOfAShortImmediateReadAreKeptForItsCompletion) {
  // All-zero timeouts set no limit, so the read waits for all 5 bytes; the 3 taken by the
  // immediate attempt must stay in the buffer, giving 1..5 and not just 4, 5.
  SetTimeouts(0, 0, 0);
  pty_.Send({1, 2, 3});
  AwaitInput(3);
  BYTE buffer[5] = {};
  DWORD ignored = 0;
  ASSERT_FALSE(ReadFile(port_, buffer, 5, &ignored, &read_));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  pty_.Send({4, 5});
  DWORD count = 0;
  ASSERT_TRUE(GetOverlappedResult(port_, &read_, &count, TRUE));
  EXPECT_EQ(std::vector<BYTE>(buffer, buffer + count), (std::vector<BYTE>{1, 2, 3, 4, 5}));
}

TEST_F(SerialTest, TotalTimeoutEndsAnEmptyReadAfterMultiplierTimesCountPlusConstant) {
  // With nothing sent the read ends after 500 * 2 + 5000 = 6000 ms on the platform clock, and it
  // completes with TRUE and a count of 0: a timeout is not an error.
  platform::InstallRuntime(platform::WithClockScale(100));
  SetTimeouts(1000, 500, 5000);
  BYTE buffer[2];
  DWORD count = 99;
  const platform::Millis start = platform::ClockNow();
  ASSERT_TRUE(PendingRead(buffer, 2, count));
  EXPECT_EQ(count, 0u);
  EXPECT_GE(platform::ClockNow() - start, 500 * 2 + 5000);
}

TEST_F(SerialTest, IntervalTimeoutEndsAPartialReplyWithWhatCame) {
  // 14 of the 50 bytes arrive, then the 1000 ms interval ends the read with them, well before the
  // total of 500 * 50 + 5000 = 30000 ms.
  platform::InstallRuntime(platform::WithClockScale(10));
  SetTimeouts(1000, 500, 5000);
  BYTE buffer[50];
  DWORD ignored = 0;
  const platform::Millis start = platform::ClockNow();
  ASSERT_FALSE(ReadFile(port_, buffer, 50, &ignored, &read_));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  const std::vector<BYTE> reply = Pattern(14);
  pty_.Send(reply);
  ASSERT_EQ(WaitForSingleObject(read_.hEvent, INFINITE), WAIT_OBJECT_0);
  DWORD count = 0;
  ASSERT_TRUE(GetOverlappedResult(port_, &read_, &count, FALSE));
  EXPECT_EQ(std::vector<BYTE>(buffer, buffer + count), reply);
  EXPECT_LT(platform::ClockNow() - start, 500 * 50 + 5000);  // ended by the interval, not the total
}

TEST_F(SerialTest, TimeoutsBeyondAnyReachableTimeNeverEndARead) {
  // Multiplier times length plus constant runs far past 32 bits here; the read must still go
  // pending and stay incomplete rather than end early.
  const DWORD huge = MAXDWORD - 1;
  SetTimeouts(0, huge, huge);
  // The device sends nothing, so the read never touches more than the buffer holds. Static: the
  // kernel refuses a range that would run past the top of the address space, as the stack's can.
  static BYTE buffer[1];
  DWORD count = 99;
  ASSERT_FALSE(ReadFile(port_, buffer, huge, &count, &read_)) << "it ended at once";
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_FALSE(GetOverlappedResult(port_, &read_, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  // The cancel keeps the read, with its huge length, from outliving the test.
  EXPECT_TRUE(CancelIoEx(port_, &read_));
}

TEST_F(SerialTest, ReadWithNoWaitingReturnsWhatIsThere) {
  // An interval of MAXDWORD with zero multiplier and constant returns at once with what is queued,
  // here nothing: TRUE and a count of 0.
  SetTimeouts(MAXDWORD, 0, 0);
  BYTE buffer[10];
  DWORD count = 99;
  ASSERT_TRUE(ReadFile(port_, buffer, 10, &count, &read_));
  EXPECT_EQ(count, 0u);
}

TEST_F(SerialTest, ReadForTheFirstByteEndsWithItOrEmptyAfterTheConstant) {
  platform::InstallRuntime(platform::WithClockScale(100));
  // MAXDWORD interval and multiplier with a constant wait only for the first byte: with 1000 ms
  // and nothing sent, the read ends empty; with a constant of 1000000 ms, the one byte sent ends
  // it without waiting for the other nine.
  SetTimeouts(MAXDWORD, MAXDWORD, 1000);
  BYTE buffer[10];
  DWORD count = 99;
  ASSERT_TRUE(PendingRead(buffer, 10, count));
  EXPECT_EQ(count, 0u);
  SetTimeouts(MAXDWORD, MAXDWORD, 1000000);
  DWORD ignored = 0;
  ASSERT_FALSE(ReadFile(port_, buffer, 10, &ignored, &read_));
  pty_.Send({0x7F});
  ASSERT_TRUE(GetOverlappedResult(port_, &read_, &count, TRUE));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(buffer[0], 0x7F);
}

TEST_F(SerialTest, HangUpFailsPendingAndImmediateReads) {
  SetTimeouts(0, 0, 0);
  BYTE byte = 0;
  DWORD ignored = 0;
  // After the hang-up the pending read fails with ERROR_DEVICE_NOT_CONNECTED, and a new read fails
  // the same way at once instead of going pending.
  ASSERT_FALSE(ReadFile(port_, &byte, 1, &ignored, &read_));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  pty_.HangUp();
  ASSERT_EQ(WaitForSingleObject(read_.hEvent, INFINITE), WAIT_OBJECT_0);
  DWORD count = 0;
  EXPECT_FALSE(GetOverlappedResult(port_, &read_, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(ReadFile(port_, &byte, 1, &ignored, &read_));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(SerialTest, ImmediateReadFailureLeavesThePortUsable) {
  SetTimeouts(1000, 500, 5000);
  pty_.Send({0x11});
  AwaitInput(1);
  // One line read fails with EBADF, seen as ERROR_INVALID_HANDLE; the record is marked complete so
  // it can be reused, and the queued byte is still there for the next read.
  fake_sys::FailNextLineReads(EBADF, 1);
  BYTE byte = 0;
  DWORD count = 0;
  EXPECT_FALSE(ReadFile(port_, &byte, 1, &count, &read_));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(HasOverlappedIoCompleted(&read_));
  ASSERT_TRUE(ReadFile(port_, &byte, 1, &count, &read_));
  EXPECT_EQ(byte, 0x11);
}

TEST_F(SerialTest, LineThatCannotBeWaitedOnFailsTheTransfersUnderWay) {
  SetTimeouts(1000, 500, 5000);
  // With every poll failing, the pending read must end with ERROR_NOT_ENOUGH_MEMORY within 10 s;
  // once polls work again, the port reads normally.
  fake_sys::FailPolls(ENOMEM);
  BYTE byte = 0;
  DWORD count = 0;
  ASSERT_FALSE(ReadFile(port_, &byte, 1, &count, &read_));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_EQ(WaitForSingleObject(read_.hEvent, 10000), WAIT_OBJECT_0) << "the read never ended";
  EXPECT_FALSE(GetOverlappedResult(port_, &read_, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  fake_sys::FailPolls(0);
  ASSERT_FALSE(ReadFile(port_, &byte, 1, &count, &read_));
  pty_.Send({0x11});
  ASSERT_TRUE(GetOverlappedResult(port_, &read_, &count, TRUE));
  EXPECT_EQ(byte, 0x11);
}

TEST_F(SerialTest, LongFrameGoesOutWholeWhileTheDeviceReadsSlowly) {
  SetTimeouts(1000, 500, 5000);
  // 65537 bytes, one more than 64 KiB, goes pending; the device drains it 4096 bytes at a time
  // with pauses, the frame must arrive whole and in order, and the completion counts all of it.
  const std::vector<BYTE> frame = Pattern(65537);
  DWORD written = 0;
  ASSERT_FALSE(WriteFile(port_, frame.data(), 65537, &written, &write_));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  std::vector<BYTE> received;
  while (received.size() < frame.size()) {
    const auto chunk = pty_.Receive(std::min<std::size_t>(4096, frame.size() - received.size()));
    ASSERT_FALSE(chunk.empty());
    received.insert(received.end(), chunk.begin(), chunk.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(received, frame);
  ASSERT_EQ(WaitForSingleObject(write_.hEvent, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetOverlappedResult(port_, &write_, &written, FALSE));
  EXPECT_EQ(written, 65537u);
}

// A second WriteFile on the same record blocks until the first completes; nobody reads for 50 ms,
// so it has not returned, and the device then sees the tail right after the frame, with the record
// reporting the second write's 3 bytes.
TEST_F(SerialTest, SecondWriteOnARecordWaitsForTheFirst) {
  const std::vector<BYTE> frame = Pattern(65537);
  const std::vector<BYTE> tail = {0xE1, 0xE2, 0xE3};
  DWORD written = 0;
  ASSERT_FALSE(WriteFile(port_, frame.data(), 65537, &written, &write_));
  std::atomic<bool> returned{false};
  std::thread second([&] {
    DWORD count = 0;
    WriteFile(port_, tail.data(), 3, &count, &write_);
    returned.store(true, std::memory_order_release);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load(std::memory_order_acquire));  // nobody reads, so the first is stuck
  std::vector<BYTE> expected = frame;
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(pty_.Receive(expected.size()), expected);
  second.join();
  EXPECT_TRUE(GetOverlappedResult(port_, &write_, &written, TRUE));
  EXPECT_EQ(written, 3u);
}

TEST_F(SerialTest, WriteTimeoutEndsAStuckWriteWithWhatWentOut) {
  platform::InstallRuntime(platform::WithClockScale(100));
  // Only the write total constant is set, 2000 ms; nobody reads, so the write ends successfully
  // with part of the frame, and what went out is exactly its first bytes.
  COMMTIMEOUTS timeouts{0, 0, 0, 0, 2000};
  ASSERT_TRUE(SetCommTimeouts(port_, &timeouts));
  const std::vector<BYTE> frame = Pattern(65537);
  DWORD written = 0;
  ASSERT_FALSE(WriteFile(port_, frame.data(), 65537, &written, &write_));
  ASSERT_TRUE(GetOverlappedResult(port_, &write_, &written, TRUE));
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, 65537u);
  EXPECT_EQ(pty_.Receive(written), std::vector<BYTE>(frame.begin(), frame.begin() + written));
}

// PURGE_RXCLEAR empties the input queue; PURGE_RXABORT then ends the pending read with
// ERROR_OPERATION_ABORTED.
TEST_F(SerialTest, PurgeDropsReceivedBytesAndAbortsTheRead) {
  pty_.Send({1, 2, 3, 4, 5});
  AwaitInput(5);
  ASSERT_TRUE(PurgeComm(port_, PURGE_RXCLEAR));
  COMSTAT status;
  ASSERT_TRUE(ClearCommError(port_, nullptr, &status));
  EXPECT_EQ(status.cbInQue, 0u);
  BYTE byte = 0;
  DWORD count = 0;
  ASSERT_FALSE(ReadFile(port_, &byte, 1, &count, &read_));
  ASSERT_TRUE(PurgeComm(port_, PURGE_RXABORT));
  EXPECT_FALSE(GetOverlappedResult(port_, &read_, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
}

TEST_F(SerialTest, PurgeAbortsTheQueuedWriteAndDropsWhatTheLineHolds) {
  const std::vector<BYTE> frame = Pattern(200000);  // more than the line holds: nobody reads
  DWORD written = 0;
  ASSERT_FALSE(WriteFile(port_, frame.data(), static_cast<DWORD>(frame.size()), &written, &write_));
  // The abort and clear end the pending write; the next small write completes at once and reaches
  // the device after at most a remnant of the old frame.
  ASSERT_TRUE(PurgeComm(port_, PURGE_TXABORT | PURGE_TXCLEAR));
  EXPECT_FALSE(GetOverlappedResult(port_, &write_, &written, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  const std::vector<BYTE> next = {0xE1, 0xE2};
  ASSERT_TRUE(WriteFile(port_, next.data(), 2, &written, &write_));
  std::vector<BYTE> received;
  while (received.size() < 2 || !std::equal(next.begin(), next.end(), received.end() - 2)) {
    const auto byte = pty_.Receive(1);
    ASSERT_EQ(byte.size(), 1u);
    received.push_back(byte[0]);
  }
  // A pseudo-terminal keeps part of what it held; nothing more of the aborted write goes out.
  EXPECT_LT(received.size(), frame.size() / 2);
}

TEST_F(SerialTest, CancelEndsTheReadAndLeavesTheBytesForTheNext) {
  // The cancel completes the record at once and sets its event; a second cancel finds nothing; the
  // cancelled read took no bytes, so the next read gets 0x42.
  BYTE byte = 0;
  DWORD count = 0;
  ASSERT_FALSE(ReadFile(port_, &byte, 1, &count, &read_));
  ASSERT_TRUE(CancelIoEx(port_, &read_));
  EXPECT_TRUE(HasOverlappedIoCompleted(&read_));
  EXPECT_EQ(WaitForSingleObject(read_.hEvent, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(GetOverlappedResult(port_, &read_, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_FALSE(CancelIoEx(port_, &read_));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
  pty_.Send({0x42});
  AwaitInput(1);
  ASSERT_TRUE(ReadFile(port_, &byte, 1, &count, &read_));
  EXPECT_EQ(byte, 0x42);
}

TEST_F(SerialTest, CloseFromAnotherThreadEndsTheReadUnderWay) {
  // The promise makes sure the close comes only after the read is pending; the read then ends
  // aborted, a reissue on the closed handle fails with ERROR_INVALID_HANDLE, and reopening gives a
  // new handle value.
  std::promise<void> pending;
  DWORD completion = 0;
  DWORD reissue = 0;
  std::thread worker([&] {
    BYTE byte = 0;
    DWORD count = 0;
    EXPECT_FALSE(ReadFile(port_, &byte, 1, &count, &read_));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    pending.set_value();
    WaitForSingleObject(read_.hEvent, INFINITE);
    EXPECT_FALSE(GetOverlappedResult(port_, &read_, &count, FALSE));
    completion = GetLastError();
    EXPECT_FALSE(ReadFile(port_, &byte, 1, &count, &read_));
    reissue = GetLastError();
  });
  pending.get_future().wait();
  EXPECT_TRUE(CloseHandle(port_));
  worker.join();
  EXPECT_EQ(completion, ERROR_OPERATION_ABORTED);
  EXPECT_EQ(reissue, ERROR_INVALID_HANDLE);
  const HANDLE closed = port_;
  port_ = OpenPort("COM1");  // the port can be opened again at once
  EXPECT_NE(port_, INVALID_HANDLE_VALUE);
  EXPECT_NE(port_, closed);
}

// A real driver's close waits up to its closing time (30 s) for unsent output to drain; a
// pseudo-terminal never shows that, so the order of the calls is what is checked here.
TEST_F(SerialTest, CloseDiscardsUnsentOutputBeforeItCloses) {
  const std::vector<BYTE> frame = Pattern(200000);  // more than the line holds: nobody reads
  DWORD written = 0;
  ASSERT_FALSE(WriteFile(port_, frame.data(), static_cast<DWORD>(frame.size()), &written, &write_));
  // The first TakeLineCalls drains earlier calls, so the second returns just the close's: the
  // output flush, then the close.
  fake_sys::TakeLineCalls();
  ASSERT_TRUE(CloseHandle(port_));
  port_ = 0;
  EXPECT_EQ(fake_sys::TakeLineCalls(), (std::vector<std::string>{"flush output", "close"}));
}

// Issues a read on a record of its own stack, lets another thread close the port, gives up on the
// read with a cancel and returns, releasing the record, as the announce does when its reply does
// not come. The close is held once it has taken the handle out of the table.
[[gnu::noinline]] std::thread GiveUpOnAReadWhileThePortCloses(HANDLE port, HANDLE event,
                                                              bool& endedWhenCancelReturned) {
  // The record lives on this noinline function's own frame. The close is held right after taking
  // the handle out of the table, and CancelIoEx must end the transfer before it returns, since the
  // frame goes away at return.
  OVERLAPPED record;
  record.hEvent = event;
  BYTE reply[50];
  DWORD count = 0;
  EXPECT_FALSE(ReadFile(port, reply, sizeof reply, &count, &record));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  fake_sys::HoldNextCloseAfterTake();
  std::thread closer([port] { CloseHandle(port); });
  fake_sys::AwaitCloseHeld();
  CancelIoEx(port, &record);
  endedWhenCancelReturned = HasOverlappedIoCompleted(&record);
  return closer;
}

// Whatever the interleaving, a record is never written once a cancel or a close has returned:
// AddressSanitizer (stack-use-after-return) sees a write into the returned frame above.
TEST_F(SerialTest, CancelDuringACloseLeavesNoTransferOnTheRecord) {
  bool endedWhenCancelReturned = false;
  std::thread closer =
      GiveUpOnAReadWhileThePortCloses(port_, read_.hEvent, endedWhenCancelReturned);
  // The held close finishes only after the frame has returned, so a late write to the record would
  // land in it; the closer closed the port, hence port_ = 0.
  fake_sys::ReleaseClose();
  closer.join();
  port_ = 0;
  EXPECT_TRUE(endedWhenCancelReturned);
}

TEST_F(SerialTest, CloseFromAnotherThreadReleasesAWriteWaitingForTheRecord) {
  const std::vector<BYTE> frame = Pattern(65537);
  DWORD written = 0;
  ASSERT_FALSE(WriteFile(port_, frame.data(), 65537, &written, &write_));
  DWORD second = 0;
  std::thread worker([&] {
    DWORD count = 0;
    EXPECT_FALSE(WriteFile(port_, frame.data(), 10, &count, &write_));
    second = GetLastError();
  });
  // The pause gives the worker time to start waiting on the record; the close then releases it
  // with ERROR_INVALID_HANDLE.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(CloseHandle(port_));
  worker.join();
  EXPECT_EQ(second, ERROR_INVALID_HANDLE);
  port_ = 0;
}

}  // namespace
