// Starting an overlapped read on the port, which the announce and the reply-byte reader share.
#pragma once

#include "platform/win32_types.h"

namespace devlink {

enum class ReadStart { Completed, Pending, Failed };

// Issues an overlapped ReadFile; one that fails outright (not ERROR_IO_PENDING) is issued again
// at once, at most 3 times in a row, and then counts as Failed.
ReadStart StartRead(win::HANDLE port, void* buffer, win::DWORD length, win::DWORD* read,
                    win::OVERLAPPED* overlapped);

}  // namespace devlink
