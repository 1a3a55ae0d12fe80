// Line settings of a serial port: speeds, framing, raw mode, and the driver's low-latency flag.
#include <linux/serial.h>
#include <termios.h>

#include <cerrno>
#include <optional>

#include "platform/errors.h"
#include "platform/posix/serial_port_p.h"
#include "platform/posix/system_calls_p.h"

namespace win::detail {
namespace {

struct SpeedCode {
  DWORD rate;
  speed_t code;
};

constexpr SpeedCode kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

std::optional<speed_t> SpeedCodeFor(DWORD rate) {
  for (const auto& speed : kSpeeds) {
    if (speed.rate == rate) return speed.code;
  }
  return std::nullopt;
}

DWORD RateOf(speed_t code) {
  for (const auto& speed : kSpeeds) {
    if (speed.code == code) return speed.rate;
  }
  return 0;
}

constexpr tcflag_t kCharacterSizes[] = {CS5, CS6, CS7, CS8};
constexpr tcflag_t kFramingBits = CSIZE | PARENB | PARODD | CSTOPB;

// The c_cflag framing bits for the DCB's byte size, parity and stop bits.
std::optional<tcflag_t> FramingOf(const DCB& dcb) {
  if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return std::nullopt;
  tcflag_t bits = kCharacterSizes[dcb.ByteSize - 5];
  switch (dcb.Parity) {
    case NOPARITY:
      break;
    case ODDPARITY:
      bits |= PARENB | PARODD;
      break;
    case EVENPARITY:
      bits |= PARENB;
      break;
    default:
      return std::nullopt;
  }
  switch (dcb.StopBits) {
    case ONESTOPBIT:
      break;
    case TWOSTOPBITS:
      bits |= CSTOPB;
      break;
    default:
      return std::nullopt;
  }
  return bits;
}

DCB DcbOf(const termios& settings) {
  DCB dcb;
  dcb.BaudRate = RateOf(cfgetospeed(&settings));
  const tcflag_t size = settings.c_cflag & CSIZE;
  for (BYTE bits = 5; bits <= 8; ++bits) {
    if (kCharacterSizes[bits - 5] == size) dcb.ByteSize = bits;
  }
  if ((settings.c_cflag & PARENB) == 0) {
    dcb.Parity = NOPARITY;
  } else {
    dcb.Parity = (settings.c_cflag & PARODD) != 0 ? ODDPARITY : EVENPARITY;
  }
  dcb.StopBits = (settings.c_cflag & CSTOPB) != 0 ? TWOSTOPBITS : ONESTOPBIT;
  return dcb;
}

// Raw bytes both ways, receiver on, modem lines ignored, no flow control of either kind. VMIN 1
// makes a non-blocking read with nothing there fail with EAGAIN; with VMIN 0 it would return 0,
// which could not be told from a hang-up. The descriptor never blocks: the time-outs are ours.
void MakeRaw(termios& settings) {
  cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cflag &= ~CRTSCTS;
  settings.c_iflag &= ~(IXON | IXOFF | IXANY);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
}

}  // namespace

int ApplyRaw(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) return errno;
  MakeRaw(settings);
  return sys::SetAttributes(fd, settings) == 0 ? 0 : errno;
}

// The driver's fast path for small transfers; a pseudo-terminal refuses it, which is fine.
// Returns the driver's flags as found when it was turned on here, for the close to put back.
std::optional<int> TryLowLatency(int fd) {
  serial_struct serial{};
  if (sys::GetSerial(fd, serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY) != 0) return {};
  const int found = serial.flags;
  serial.flags |= ASYNC_LOW_LATENCY;
  if (sys::SetSerial(fd, serial) != 0) return {};
  return found;
}

// The next program finds the driver as we found it (an FTDI adapter's latency timer follows).
void RestoreDriverFlags(int fd, int flags) {
  serial_struct serial{};
  if (sys::GetSerial(fd, serial) != 0) return;
  serial.flags = flags;
  sys::SetSerial(fd, serial);
}

BOOL TtyPort::GetState(DCB& dcb) {
  std::lock_guard lock(mutex_);
  if (closed_) return Fail(ERROR_INVALID_HANDLE);
  termios settings{};
  if (tcgetattr(fd_, &settings) != 0) return Fail(platform::WinErrorFromErrno(errno));
  dcb = DcbOf(settings);
  return TRUE;
}

BOOL TtyPort::SetState(const DCB& dcb) {
  const auto speed = SpeedCodeFor(dcb.BaudRate);
  const auto framing = FramingOf(dcb);
  if (!speed || !framing) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(mutex_);
  if (closed_) return Fail(ERROR_INVALID_HANDLE);
  termios settings{};
  if (tcgetattr(fd_, &settings) != 0) return Fail(platform::WinErrorFromErrno(errno));
  MakeRaw(settings);
  settings.c_cflag = (settings.c_cflag & ~kFramingBits) | *framing;
  cfsetispeed(&settings, *speed);
  cfsetospeed(&settings, *speed);
  if (sys::SetAttributes(fd_, settings) != 0) return Fail(platform::WinErrorFromErrno(errno));
  // tcsetattr succeeds when any part of the change took; read back what the driver kept.
  termios applied{};
  if (tcgetattr(fd_, &applied) != 0) return Fail(platform::WinErrorFromErrno(errno));
  const bool took = cfgetispeed(&applied) == *speed && cfgetospeed(&applied) == *speed &&
                    (applied.c_cflag & kFramingBits) == *framing;
  return took ? TRUE : Fail(ERROR_NOT_SUPPORTED);
}

}  // namespace win::detail
