#include "platform/framework/label_fit.h"

#include <QFontMetrics>
#include <QLabel>
#include <algorithm>

#include "platform/framework/dialog_units.h"

namespace framework {
namespace {

// Pixel columns, both ends included.
struct Columns {
  int left;
  int right;
};

// The columns free for `label` in its rows (widened by `gapY`): within its window, and `gapX`
// clear of the nearest control on either side of where it stands now.
Columns FreeColumns(const QLabel& label, int gapX, int gapY) {
  const QWidget* window = label.parentWidget();
  const QRect place = label.geometry();
  Columns free{0, window->width() - 1};
  const int middle = place.center().x();
  for (const QWidget* other : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (other == &label || other->isWindow() || other->isHidden()) continue;
    const QRect area = other->geometry();
    if (area.bottom() + gapY < place.top() || area.top() - gapY > place.bottom()) continue;
    if (area.center().x() < middle) {
      free.left = std::max(free.left, area.right() + 1 + gapX);
    } else {
      free.right = std::min(free.right, area.left() - 1 - gapX);
    }
  }
  return free;
}

}  // namespace

void GrowLabelToText(QLabel& label) {
  const int width = label.fontMetrics().horizontalAdvance(label.text());
  if (width <= label.width()) return;
  QRect place = label.geometry();
  if ((label.alignment() & Qt::AlignRight) != 0) {
    place.setLeft(place.right() + 1 - width);
  } else {
    place.setWidth(width);
  }
  if (label.parentWidget() != nullptr) {
    const DialogUnits units(label.font());
    const Columns free = FreeColumns(label, units.X(kLabelGapUnits), units.Y(kLabelGapUnits));
    // Where it cannot stand clear of both sides, the text stays whole where the template put it.
    const int lastLeft = free.right + 1 - width;
    if (free.left <= lastLeft) place.moveLeft(std::clamp(place.left(), free.left, lastLeft));
  }
  label.setGeometry(place);
}

}  // namespace framework
