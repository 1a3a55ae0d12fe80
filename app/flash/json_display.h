// One JSON object per line per event, for line-control software; README.md in this folder
// lists the events and their fields.
#pragma once

#include "app/flash/display.h"

namespace flash {

// `text` as a JSON string, quotes included.
std::string JsonString(const std::string& text);

std::unique_ptr<Display> MakeJsonDisplay(std::FILE* out);

}  // namespace flash
