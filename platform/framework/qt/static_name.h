// What a screen reader calls static text and the control it labels. A label is named by the text
// it shows now (the toolkit reads it live), and a label that stands right before a control
// without a caption of its own names that control, again by its current text.
#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace framework::qt {

// The name a static's text gives: the text without its access-key marks.
QString NameFromStaticText(const QString& text);

// From now on `label` names `control`, whatever text it is given later.
void NameByStatic(QLabel& label, QWidget& control);

// Shows `text` in `label`; the control the label names is renamed with it.
void SetStaticText(QLabel& label, const QString& text);

}  // namespace framework::qt
