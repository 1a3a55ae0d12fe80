// Dialog units to pixels, from the dialog's font: the horizontal base is the average width of
// the 52 Latin letters, the vertical base the font's height; x·base/4 and y·base/8, rounded.
#pragma once

#include "platform/framework/types.h"

namespace framework {

inline constexpr const char* kBaseLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

class DialogUnits {
 public:
  // From the width of kBaseLetters and the height of the dialog's font, in pixels.
  static DialogUnits FromFont(int lettersWidth, int fontHeight);
  DialogUnits(int baseX, int baseY) : baseX_(baseX), baseY_(baseY) {}
  int BaseX() const { return baseX_; }
  int BaseY() const { return baseY_; }
  int X(int units) const;
  int Y(int units) const;
  CRect Rect(int x, int y, int width, int height) const;

 private:
  int baseX_;
  int baseY_;
};

}  // namespace framework
