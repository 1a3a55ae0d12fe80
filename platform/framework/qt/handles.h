// The Qt objects behind the framework's handles, for the Qt body and for whatever drives or looks
// at its dialogs from Qt (the tests, the demo). A widget's handle is made the first time it is
// asked for and is never given to another widget, as a window handle is never reused; once its
// widget is gone, a handle leads nowhere.
#pragma once

#include <QDialog>
#include <QMenu>
#include <QPixmap>
#include <QRect>
#include <QWidget>
#include <cstddef>

#include "platform/framework/types.h"

namespace framework {
class CDialog;
class CMenu;
}  // namespace framework

namespace framework::qt {

// Null for null. UI thread only, as widgets are.
HWND HandleOf(QWidget* widget);
// Null for null, and once the widget is gone.
QWidget* WidgetOf(HWND window);

// A dialog's window, null while it has none; a control of it by its place in the template.
QDialog* DialogWidget(const CDialog& dialog);
QWidget* ControlWidget(const CDialog& dialog, std::size_t templateIndex);
QMenu* MenuWidget(const CMenu& menu);
// The icon's picture at `size` pixels square, from the nearest picture its file holds.
QPixmap IconPicture(HICON icon, int size);

inline QRect ToQRect(const CRect& rect) {
  return QRect(rect.left, rect.top, rect.Width(), rect.Height());
}
inline CRect FromQRect(const QRect& rect) {
  return {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}

}  // namespace framework::qt
