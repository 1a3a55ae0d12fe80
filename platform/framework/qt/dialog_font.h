// The dialog font on Qt, and the dialog units it gives.
#pragma once

#include <QFont>

#include "platform/framework/dialog_template.h"
#include "platform/framework/dialog_units.h"

namespace framework::qt {

// The template's font on this system: the Traditional Chinese system face is replaced by the
// installed face that covers the same characters; the size is in points at 96 dots per inch.
QFont DialogFont(const DialogTemplate& dialog);

DialogUnits UnitsOf(const QFont& font);

}  // namespace framework::qt
