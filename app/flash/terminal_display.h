// The live display of a terminal: a summary line, then a line per port being updated (and the
// ports that failed), each with its bar, percentage, speed and state, drawn again in place. It
// fits the terminal whatever the number of ports and the length of their names: never more lines
// than the terminal has rows, never a line longer than its width (names are shortened from the
// left, where device paths are alike), so nothing it draws over ever scrolls away.
#pragma once

#include "app/flash/display.h"
#include "app/flash/output_stream.h"

namespace flash {

// `watching`: ports that are done leave the display at once (a station runs for a shift);
// otherwise they stay while there is room.
std::unique_ptr<Display> MakeTerminalDisplay(OutputStream& out, bool watching);

// `text` cut to `columns` characters (UTF-8 sequences count as one, a byte that is not UTF-8 is
// shown as '?'); from the left, with "…" in front, when `fromLeft`; else with "…" at the end.
std::string FitText(const std::string& text, std::size_t columns, bool fromLeft);

}  // namespace flash
