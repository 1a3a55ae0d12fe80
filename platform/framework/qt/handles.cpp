/*
 * Maps framework handles to Qt widgets. HandleOf numbers each new widget from a counter that only
 * grows and records the number in a process-wide table and on the widget as a property. The table
 * entry is dropped when the widget is destroyed. Every lookup below goes through WidgetOf, so a
 * handle whose widget is gone finds nothing.
 */
#include "platform/framework/qt/handles.h"

#include <QDialog>
#include <QMenu>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <cstdint>
#include <map>

#include "platform/framework/dialog.h"

namespace framework::qt {
namespace {

constexpr const char* kHandleProperty = "framework.hwnd";

std::map<std::uintptr_t, QPointer<QWidget>>& Table() {
  static std::map<std::uintptr_t, QPointer<QWidget>> table;
  return table;
}

}  // namespace

HWND HandleOf(QWidget* widget) {
  if (widget == nullptr) return nullptr;
  const QVariant known = widget->property(kHandleProperty);
  // A widget asked for again keeps its first handle, which is read back from the property.
  if (known.isValid()) return reinterpret_cast<HWND>(known.value<quintptr>());
  static std::uintptr_t last = 0;
  const std::uintptr_t handle = ++last;
  Table()[handle] = widget;
  widget->setProperty(kHandleProperty, QVariant::fromValue<quintptr>(handle));
  QObject::connect(widget, &QObject::destroyed, [handle] { Table().erase(handle); });
  return reinterpret_cast<HWND>(handle);
}

QWidget* WidgetOf(HWND window) {
  const auto found = Table().find(reinterpret_cast<std::uintptr_t>(window));
  // The QPointer also reads null if the widget has been destroyed but its entry is still present.
  return found == Table().end() ? nullptr : found->second.data();
}

QDialog* DialogWidget(const CDialog& dialog) {
  return qobject_cast<QDialog*>(WidgetOf(dialog.GetSafeHwnd()));
}

QWidget* ControlWidget(const CDialog& dialog, std::size_t templateIndex) {
  return WidgetOf(dialog.ControlWindow(templateIndex));
}

QMenu* MenuWidget(const CMenu& menu) {
  return qobject_cast<QMenu*>(WidgetOf(reinterpret_cast<HWND>(menu.GetSafeHmenu())));
}

}  // namespace framework::qt
