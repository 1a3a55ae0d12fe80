// The time-outs that every job sets on its port.
#pragma once

#include "platform/win32_types.h"

namespace devlink {

// A one-byte read that sees nothing ends after 5500 ms, and the announce read 1000 ms after the
// last byte of a shorter reply.
inline constexpr win::COMMTIMEOUTS kPortTimeouts{
    .ReadIntervalTimeout = 1000,
    .ReadTotalTimeoutMultiplier = 500,
    .ReadTotalTimeoutConstant = 5000,
    .WriteTotalTimeoutMultiplier = 500,
    .WriteTotalTimeoutConstant = 5000,
};

}  // namespace devlink
