// Keeps static text whole and clear of its neighbours: a label narrower than its text at the
// label's font grows to fit, and a grown label keeps the room that Windows dialogs leave between
// a label and the control beside it.
#pragma once

class QLabel;

namespace framework {

// The room, in dialog units of the label's font, that a grown label keeps from every other
// control in its rows.
inline constexpr int kLabelGapUnits = 3;

// Widens `label` to its text's width when it is narrower; never narrows it. A label whose text is
// aligned right keeps its right edge and grows to the left; any other keeps its left edge. Where
// that would bring it within the gap of another control of its window, or past the window's edge,
// it moves away from that control as far as the room on its other side allows. Call it once the
// window's other controls stand.
void GrowLabelToText(QLabel& label);

}  // namespace framework
