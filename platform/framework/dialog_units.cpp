/*
 * Converts dialog units to pixels. FromFont averages the letters' width over the 52 base letters,
 * and X, Y and Rect scale by base/4 and base/8, rounding to the nearest pixel.
 */
#include "platform/framework/dialog_units.h"

#include <cmath>
#include <cstring>

namespace framework {
namespace {

int RoundedDivide(int numerator, int denominator) {
  return static_cast<int>(std::lround(static_cast<double>(numerator) / denominator));
}

}  // namespace

DialogUnits DialogUnits::FromFont(int lettersWidth, int fontHeight) {
  // With 312 pixels for the letters, the base is 312/52 = 6, so X(10) = round(60/4) = 15.
  return {RoundedDivide(lettersWidth, static_cast<int>(std::strlen(kBaseLetters))), fontHeight};
}

int DialogUnits::X(int units) const {
  return RoundedDivide(units * baseX_, 4);
}
int DialogUnits::Y(int units) const {
  return RoundedDivide(units * baseY_, 8);
}

CRect DialogUnits::Rect(int x, int y, int width, int height) const {
  const int left = X(x);
  const int top = Y(y);
  // The width is rounded on its own, so equal widths give equal pixels wherever they start.
  return {left, top, left + X(width), top + Y(height)};
}

}  // namespace framework
