#include "platform/framework/label_fit.h"

#include <algorithm>

namespace framework {
namespace {

// Pixel columns, both ends included.
struct Columns {
  int left;
  int right;
};

// The columns free for `label` in its rows (widened by `gapY`): within its window, and `gapX`
// clear of the nearest control on either side of where it stands now.
Columns FreeColumns(const LabelPlace& place, int gapX, int gapY) {
  const CRect& label = place.label;
  Columns free{0, place.windowWidth - 1};
  const int middle = (label.left + label.right - 1) / 2;
  for (const CRect& area : place.others) {
    if (area.bottom - 1 + gapY < label.top || area.top - gapY > label.bottom - 1) continue;
    if ((area.left + area.right - 1) / 2 < middle) {
      free.left = std::max(free.left, area.right + gapX);
    } else {
      free.right = std::min(free.right, area.left - 1 - gapX);
    }
  }
  return free;
}

}  // namespace

CRect FittedLabel(const LabelPlace& place, const DialogUnits& units) {
  CRect fitted = place.label;
  const int width = place.textWidth;
  if (width <= fitted.Width()) return fitted;
  if (place.alignedRight) {
    fitted.left = fitted.right - width;
  } else {
    fitted.right = fitted.left + width;
  }
  const Columns free = FreeColumns(place, units.X(kLabelGapUnits), units.Y(kLabelGapUnits));
  const int lastLeft = free.right + 1 - width;
  if (free.left <= lastLeft) {
    fitted.left = std::clamp(fitted.left, free.left, lastLeft);
    fitted.right = fitted.left + width;
  }
  return fitted;
}

}  // namespace framework
