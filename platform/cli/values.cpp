/*
 * Reads COM<n> names: a COM prefix in any case, then a strict decimal number from 1 to
 * kLastComNumber, else a usage error.
 */
#include "platform/cli/values.h"

#include <algorithm>

namespace cli {

std::optional<int> ParseComName(std::string_view text) {
  constexpr std::string_view kCom = "COM";
  const auto upper = [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  };
  // The size check comes first, so a bare "COM" is refused and std::equal never reads past the
  // text.
  if (text.size() <= kCom.size() ||
      !std::equal(kCom.begin(), kCom.end(), text.begin(),
                  [&](char com, char given) { return com == upper(given); })) {
    return std::nullopt;
  }
  // "COM03" gives 3; "COM-3" parses but falls below 1.
  return ParseNumber(text.substr(kCom.size()), 1, kLastComNumber);
}

int ComNameArgument(std::string_view text) {
  if (const std::optional<int> number = ParseComName(text)) return *number;
  throw UsageError("not a COM name: '" + std::string(text) + "' (COM<n>, n from 1 to " +
                   std::to_string(kLastComNumber) + ")");
}

}  // namespace cli
