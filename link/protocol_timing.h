// The pauses and waits of the protocol that decide how long a job that goes well can be quiet:
// the worker runs on them, and a front end that watches jobs for signs of life (ovrin-flash's
// bound on silence) derives its least bound from them.
#pragma once

#include <algorithm>

#include "link/port_timeouts.h"
#include "platform/clock.h"
#include "platform/win32_types.h"

namespace devlink {

// A Keyboard is given this long after its port is opened afresh.
inline constexpr win::DWORD kKeyboardSettleMs = 2000;
// After an unanswered (or, for a Joystick, skipped) announce: the port closed, this pause, and the
// port opened again.
inline constexpr win::DWORD kReopenPauseMs = 5000;
// The device's time to answer the announce.
inline constexpr win::DWORD kAnnounceReplyWindowMs = 3000;
// A one-byte reply read that sees nothing ends after this much clock time.
inline constexpr platform::Millis kEmptyReadPeriodMs =
    kPortTimeouts.ReadTotalTimeoutConstant + kPortTimeouts.ReadTotalTimeoutMultiplier;
// Empty periods in a row, once the frame has gone out, that end the job with " No Respond".
inline constexpr int kMaxEmptyPeriods = 6;

// The longest a job that goes well tells its events nothing. The job tells when it is taken up,
// when the port is opened again after the announce, each frame it sends and each empty read period
// (so the six periods before " No Respond" are six stretches of one period). Between the take-up
// and the re-open lie the Keyboard's pause, the announce's reply window and the pause before the
// re-open.
inline constexpr platform::Millis kLongestQuietStretchMs = std::max<platform::Millis>(
    kKeyboardSettleMs + kAnnounceReplyWindowMs + kReopenPauseMs, kEmptyReadPeriodMs);

}  // namespace devlink
