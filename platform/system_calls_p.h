// Inside of the serial layer: the system calls with which it drives a line, and the one point
// where a handle's close may be held. The program links system_calls.cpp, which makes the plain
// calls; the serial layer's tests link a replacement of their own that fails or records them, so
// nothing of the tests rides in the program's I/O path.
#pragma once

#include <linux/serial.h>
#include <poll.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>

#include "platform/win32_types.h"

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

// CloseHandle has taken `handle` out of the handle table and is about to release its object.
void HandleTaken(HANDLE handle);

}  // namespace win::detail::sys
