// The one table between the system's error numbers and the Windows error codes that GetLastError
// and the overlapped records report, with the sentence each number reads as, the same on every
// system.
#pragma once

#include "platform/win32_types.h"

namespace platform {

// The Windows error code for the errno value `error`. On a serial line EIO means the line is gone
// (the other end hung up, the adapter was unplugged), so it reads as ERROR_DEVICE_NOT_CONNECTED; a
// busy lock (EWOULDBLOCK from flock) or a busy tty (EBUSY) reads as ERROR_SHARING_VIOLATION.
// Unknown values give ERROR_GEN_FAILURE.
win::DWORD WinErrorFromErrno(int error);
// The errno value for the Windows error code `error`, the first the table pairs with it
// (ERROR_SHARING_VIOLATION: EBUSY); EIO for codes it does not know.
int ErrnoFromWinError(win::DWORD error);
// The sentence for the errno value `error`, as the C library of Linux words it, whichever system
// runs: a file error reads the same on both.
const char* ErrorText(int error);

}  // namespace platform
