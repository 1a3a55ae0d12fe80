// The SHA-256 of a package file, so that a line controller knows which package each device got.
#pragma once

#include <optional>
#include <string>

#include "platform/file.h"

namespace flash {

// The SHA-256 of the whole of `file` in lower-case hexadecimal, read from its start; nothing when
// it cannot be read.
std::optional<std::string> Sha256OfFile(platform::CFile& file);

}  // namespace flash
