// The values that options and operands take, read strictly: a number is the whole word in
// decimal within the option's range, a COM name is COM<n> as a technician writes it. A word that
// is neither is refused with a message naming what was expected.
#pragma once

#include <charconv>
#include <concepts>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cli {

// Bad arguments: the program ends with its usage and the usage status.
struct UsageError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// The whole of `text` as a decimal number from `low` to `high` (a sign only where the type has
// one; no spaces, no "+", no hexadecimal); nothing for anything else.
template <std::integral Integer>
std::optional<Integer> ParseNumber(std::string_view text,
                                   Integer low = std::numeric_limits<Integer>::min(),
                                   Integer high = std::numeric_limits<Integer>::max()) {
  Integer value{};
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || at != end || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// The same, or a UsageError naming `what` (the option, "--retries") and the range.
template <std::integral Integer>
Integer NumberArgument(std::string_view text, std::string_view what,
                       Integer low = std::numeric_limits<Integer>::min(),
                       Integer high = std::numeric_limits<Integer>::max()) {
  if (const std::optional<Integer> value = ParseNumber(text, low, high)) return *value;
  throw UsageError(std::string(what) + " needs a whole number from " + std::to_string(low) +
                   " to " + std::to_string(high) + ", not '" + std::string(text) + "'");
}

// The highest COM number a port can have.
inline constexpr int kLastComNumber = 255;

// n of "COM<n>" with n from 1 to kLastComNumber, in any case and with leading zeros as the
// updater's list writes them ("COM3", "com3", "COM03" alike); nothing for anything else.
std::optional<int> ParseComName(std::string_view text);

// The same, or a UsageError that says what a COM name is.
int ComNameArgument(std::string_view text);

}  // namespace cli
