/*
 * Gathers FittedLabel's inputs from a live QLabel: its rectangle, its text width, whether it is
 * right-aligned, the window's width and the rectangles of its visible sibling controls. The label
 * then takes the rectangle that comes back.
 */
#include "platform/framework/qt/label_fit.h"

#include <QLabel>
#include <vector>

#include "platform/framework/label_fit.h"
#include "platform/framework/qt/dialog_font.h"
#include "platform/framework/qt/handles.h"

namespace framework::qt {

void GrowLabelToText(QLabel& label) {
  const QWidget* window = label.parentWidget();
  if (window == nullptr) return;
  std::vector<CRect> others;
  for (const QWidget* other : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // The label itself, hidden siblings and child top-level windows are not obstacles.
    if (other == &label || other->isWindow() || other->isHidden()) continue;
    others.push_back(FromQRect(other->geometry()));
  }
  const LabelPlace place{FromQRect(label.geometry()),
                         label.fontMetrics().horizontalAdvance(label.text()),
                         (label.alignment() & Qt::AlignRight) != 0, window->width(), others};
  label.setGeometry(ToQRect(FittedLabel(place, UnitsOf(label.font()))));
}

}  // namespace framework::qt
