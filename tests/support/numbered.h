// Names with a number in them, as tests make many of them.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// `prefix` followed by `number` ("S3", "ttyUSB0", ":97"). Appended rather than joined with +:
// GCC 12 at -O3 takes a literal joined to a temporary string for an overlapping copy
// (-Wrestrict, GCC bug 105329).
inline std::string Numbered(std::string_view prefix, long long number) {
  std::string name(prefix);
  name += std::to_string(number);
  return name;
}

}  // namespace testsupport
