// Static text on Qt kept whole and clear of its neighbours (platform/framework/label_fit.h).
#pragma once

class QLabel;

namespace framework::qt {

// Fits `label`, a control of a dialog, to its text: FittedLabel with the label's font and the
// other controls of its window. Call it once the window's other controls stand.
void GrowLabelToText(QLabel& label);

}  // namespace framework::qt
