// One JSON object per line per event, for line-control software: the versioned format that
// README.md in this folder documents (kJsonSchema).
#pragma once

#include <string>

#include "app/flash/display.h"
#include "app/flash/output_stream.h"

namespace flash {

// The format's version, in every event's "schema". A field added keeps it; a field removed,
// renamed or given another meaning raises it.
inline constexpr int kJsonSchema = 1;

// A run's id: 32 random hexadecimal digits in the 8-4-4-4-12 form of a version 4 UUID.
std::string NewRunId();
// `time` as ISO 8601 in UTC with milliseconds: "2026-12-13T05:31:02.123Z".
std::string IsoTime(std::chrono::system_clock::time_point time);

// Writes to `out`, every event tagged with `runId`.
std::unique_ptr<Display> MakeJsonDisplay(OutputStream& out, std::string runId);

}  // namespace flash
