// Keeps static text whole and clear of its neighbours: a label narrower than its text at the
// label's font grows to fit, and a grown label keeps the room that Windows dialogs leave between
// a label and the control beside it.
#pragma once

#include <span>

#include "platform/framework/dialog_units.h"
#include "platform/framework/types.h"

namespace framework {

// The room, in dialog units of the label's font, that a grown label keeps from every other
// control in its rows.
inline constexpr int kLabelGapUnits = 3;

// A text label in its window, in the window's client pixels.
struct LabelPlace {
  CRect label;                         // where the label stands now
  int textWidth = 0;                   // its text's width at its font
  bool alignedRight = false;           // its text is aligned to its right edge
  int windowWidth = 0;                 // the client width of its window
  std::span<const CRect> others = {};  // every other visible control of the window
};

// Where the label goes: widened to its text's width when it is narrower, never narrowed. A label
// whose text is aligned right keeps its right edge and grows to the left; any other keeps its left
// edge. Where that would bring it within kLabelGapUnits (in `units`, those of the label's font) of
// another control in its rows, or past the window's edge, it moves away from that control as far
// as the room on its other side allows; where it cannot stand clear of both sides, the text stays
// whole where the template put it. Used once the window's other controls stand.
CRect FittedLabel(const LabelPlace& place, const DialogUnits& units);

}  // namespace framework
