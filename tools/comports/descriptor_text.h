// Text from an adapter's USB descriptors (maker, product, serial number): whatever the device
// sends, it reaches the table, the terminal and the system log only as printable text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace comports {

// `text` with every control character, C1 control (U+0080 to U+009F), direction mark or
// override, and line or paragraph separator escaped as \xHH (single bytes) or \uHHHH, and every
// byte that is not well-formed UTF-8 as \xHH; spaces at either end dropped. Escaped text comes
// back unchanged.
std::string EscapedText(std::string_view text);

// How many characters well-formed UTF-8 text shows: the width of a column of it.
std::size_t CharacterCount(std::string_view text);

}  // namespace comports
