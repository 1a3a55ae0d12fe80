/*
 * Replays a program's terminal output onto a fixed grid, one UTF-8 character per cell. Feed walks
 * the bytes and handles carriage return, line feed, a few CSI sequences and text. Put writes a
 * cell and wraps at the right edge. NewLine moves down a row, or at the bottom row pushes the top
 * row into scrolled_ and adds a blank row. Rows and scrolled lines come out with trailing spaces
 * trimmed.
 */
#include "tests/flash/screen.h"

#include <cctype>

namespace flashtest {
namespace {

std::string Joined(const std::vector<std::string>& cells) {
  std::string line;
  for (const std::string& cell : cells) line += cell;
  // An all-blank row yields an empty string.
  const std::size_t end = line.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : line.substr(0, end + 1);
}

// For example, lead 0xE2 shifted right by 4 is 0xE, so 3 bytes; continuation or invalid lead bytes
// count as 1, so Feed always advances.
std::size_t Utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

}  // namespace

Screen::Screen(std::size_t columns, std::size_t rows)
    : columns_(columns), cells_(rows, std::vector<std::string>(columns, " ")) {}

void Screen::NewLine() {
  if (row_ + 1 < cells_.size()) {
    ++row_;
    return;
  }
  scrolled_.push_back(Joined(cells_.front()));
  cells_.erase(cells_.begin());
  cells_.emplace_back(columns_, " ");
}

void Screen::Put(const std::string& character) {
  // Wrapping is deferred: filling the last column leaves column_ equal to columns_, so only a
  // further character counts as a wrap.
  if (column_ == columns_) {
    ++wraps_;
    column_ = 0;
    NewLine();
  }
  cells_[row_][column_++] = character;
}

void Screen::Feed(const std::string& written) {
  for (std::size_t i = 0; i < written.size();) {
    const char c = written[i];
    if (c == '\r') {
      column_ = 0;
      ++i;
    } else if (c == '\n') {
      column_ = 0;
      NewLine();
      ++i;
    } else if (c == '\x1b' && i + 1 < written.size() && written[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < written.size() &&
             (std::isdigit(static_cast<unsigned char>(written[end])) || written[end] == ';')) {
        ++end;
      }
      // A sequence cut off at the end of the input is dropped.
      if (end == written.size()) return;
      const std::string number = written.substr(i + 2, end - i - 2);
      const std::size_t count = number.empty() ? 1 : std::stoul(number);
      switch (written[end]) {
        case 'A':
          // For example, 5A from row 3 lands on row 0 and counts one move above the top.
          if (count > row_) ++movesAboveTop_;
          row_ -= std::min(count, row_);
          break;
        case 'K':
          // A parameter of 2 clears the whole row; otherwise the row is cleared from the cursor.
          for (std::size_t k = number == "2" ? 0 : column_; k < columns_; ++k) {
            cells_[row_][k] = " ";
          }
          break;
        case 'J':
          for (std::size_t k = column_; k < columns_; ++k) cells_[row_][k] = " ";
          for (std::size_t r = row_ + 1; r < cells_.size(); ++r) {
            cells_[r].assign(columns_, " ");
          }
          break;
        default:
          ++unknown_;
      }
      i = end + 1;
    } else {
      const std::size_t length = Utf8Length(static_cast<unsigned char>(c));
      Put(written.substr(i, length));
      i += length;
    }
  }
}

std::vector<std::string> Screen::Rows() const {
  std::vector<std::string> rows;
  for (const auto& cells : cells_) rows.push_back(Joined(cells));
  return rows;
}

}  // namespace flashtest
