/*
 * Ties a label to the control it names. The control becomes the label's buddy, and a control
 * without a caption of its own takes the label's text as its accessible name. SetStaticText
 * repeats this on every new text.
 */
#include "platform/framework/qt/static_name.h"

#include <QAbstractButton>
#include <QLabel>

namespace framework::qt {
namespace {

bool HasCaptionOfItsOwn(const QWidget& control) {
  return qobject_cast<const QAbstractButton*>(&control) != nullptr ||
         qobject_cast<const QLabel*>(&control) != nullptr;
}

}  // namespace

QString NameFromStaticText(const QString& text) {
  // Every '&' is removed, so "&&" vanishes too.
  return QString(text).remove(QLatin1Char('&'));
}

void NameByStatic(QLabel& label, QWidget& control) {
  label.setBuddy(&control);
  if (!HasCaptionOfItsOwn(control)) control.setAccessibleName(NameFromStaticText(label.text()));
}

void SetStaticText(QLabel& label, const QString& text) {
  label.setText(text);
  if (QWidget* named = label.buddy()) NameByStatic(label, *named);
}

}  // namespace framework::qt
