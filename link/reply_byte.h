// The device's one-byte reply to a frame: the read, issued again after each empty period, and the
// bound on silence, counted in line time.
#pragma once

#include <cstdint>

#include "job/job_events.h"
#include "job/update_job.h"
#include "platform/clock.h"
#include "platform/win32_types.h"

namespace devlink {

// When a frame of `frameSize` bytes whose write starts now has left the line at `bitRate` (ten
// bits a byte), plus one empty period of margin: its write may still be under way then, held by
// a device that stops draining the line.
platform::Millis LineClearTime(std::uint32_t frameSize, win::DWORD bitRate);

// How a reply read ended: a byte; silence for six empty periods once the frame has gone out (its
// write ended, or `lineClearAt` passed); or a second failed completion (the line is dead).
enum class ReplyRead { Byte, Silent, Failed };

// Reads one reply byte into `reply` through job.readOverlapped; `reply` is 0 unless a byte came.
// Each read's end is told to `events`.
ReplyRead ReadReplyByte(job::UpdateJob& job, job::JobEvents& events, std::uint8_t& reply,
                        platform::Millis lineClearAt);

}  // namespace devlink
