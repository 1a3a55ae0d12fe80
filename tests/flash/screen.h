// A terminal as a person sees it, for the live display's tests: a grid of rows and columns fed
// with what the program wrote, the lines pushed off its top, and every way the program could
// spoil it (a line that wraps, a move above the top row).
#pragma once

#include <string>
#include <vector>

namespace flashtest {

class Screen {
 public:
  Screen(std::size_t columns, std::size_t rows);

  // Takes in what the program wrote: text (UTF-8), \\r, \\n and the CSI sequences the display
  // uses (cursor up, erase line, erase below); any other sequence is counted as unknown.
  void Feed(const std::string& written);

  // The rows as they stand, without trailing spaces.
  std::vector<std::string> Rows() const;
  // The lines pushed off the top, in order.
  const std::vector<std::string>& Scrolled() const { return scrolled_; }
  std::size_t Wraps() const { return wraps_; }
  std::size_t MovesAboveTop() const { return movesAboveTop_; }
  std::size_t UnknownSequences() const { return unknown_; }

 private:
  void Put(const std::string& character);
  void NewLine();

  std::size_t columns_;
  std::vector<std::vector<std::string>> cells_;
  std::size_t row_ = 0;
  std::size_t column_ = 0;
  std::vector<std::string> scrolled_;
  std::size_t wraps_ = 0;
  std::size_t movesAboveTop_ = 0;
  std::size_t unknown_ = 0;
};

}  // namespace flashtest
