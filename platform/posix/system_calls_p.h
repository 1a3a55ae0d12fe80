// Inside of the POSIX serial body: the system calls with which it drives a line, and the one point
// where a handle's close may be held (HandleTaken of kernel_object_p.h). The program links
// system_calls.cpp, which makes the plain calls and holds nothing; the serial layer's tests link a
// replacement of their own that fails, records or holds them, so nothing of the tests rides in
// the program's I/O path.
#pragma once

#include <linux/serial.h>
#include <poll.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>

namespace win::detail::sys {

ssize_t Read(int fd, void* buffer, std::size_t size);
int Poll(pollfd* fds, nfds_t count, int timeoutMs);
// tcsetattr(TCSANOW).
int SetAttributes(int fd, const termios& settings);
// TIOCGSERIAL and TIOCSSERIAL.
int GetSerial(int fd, serial_struct& serial);
int SetSerial(int fd, const serial_struct& serial);
// tcflush.
int Flush(int fd, int queue);
int Close(int fd);

}  // namespace win::detail::sys
