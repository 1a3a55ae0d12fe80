// Both dialogs as built from their templates: the window's decorations, every control at its
// converted place, with its text, style, tab order and accessible name; nothing clipped at the
// dialog font.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/framework/qt/handles.h"
#include "tests/ui/parts_without_worker.h"
#include "ui/about_dialog.h"
#include "ui/resources.h"
#include "ui/updater_dialog.h"

namespace ui {
namespace {

using framework::DialogUnits;
using framework::qt::ControlWidget;
using framework::qt::DialogWidget;
using framework::qt::ToQRect;

// One row of the expected layout, in template order; id -1 is the template's id for unnamed
// labels, and widgetClass is the Qt class the control is built as.
struct ExpectedControl {
  int id;
  const char* widgetClass;
  const char* text;
  int x, y, width, height;  // dialog units
  bool tabStop;
  // An edit box or combo box is named by the text of the label before it, so "COM PORT" names the
  // combo box; the progress bar has a name of its own.
  const char* accessibleName;
  QAccessible::Role role;
};

// The list index is the index ControlWidget takes. The combo box's 153-unit height is its
// dropped-down list; ExpectedGeometry replaces it with the closed height.
const std::vector<ExpectedControl> kMainControls = {
    {-1, "QLabel", "Select File", 14, 42, 36, 8, false, "Select File", QAccessible::StaticText},
    {1021, "QLineEdit", "", 55, 37, 176, 14, true, "Select File", QAccessible::EditableText},
    {1023, "QPushButton", "Browse", 261, 38, 50, 14, true, "Browse", QAccessible::Button},
    {-1, "QLabel", "COM PORT", 11, 18, 36, 8, false, "COM PORT", QAccessible::StaticText},
    {1024, "QComboBox", "", 56, 16, 48, 153, true, "COM PORT", QAccessible::ComboBox},
    {1025, "QProgressBar", "", 12, 65, 216, 14, false, "Progress1", QAccessible::ProgressBar},
    {1026, "QPushButton", "Update", 264, 64, 48, 14, true, "Update", QAccessible::Button},
    {1027, "QLabel", "0", 234, 68, 8, 8, false, "0", QAccessible::StaticText},
    {-1, "QLabel", "%", 246, 68, 8, 8, false, "%", QAccessible::StaticText},
};

// The first control is the icon: an empty text, yet a name and the Graphic role for accessibility.
const std::vector<ExpectedControl> kAboutControls = {
    {-1, "QLabel", "", 11, 17, 20, 20, false, "Ovrin Update", QAccessible::Graphic},
    {-1, "QLabel", "Version 1.0", 40, 10, 119, 8, false, "Version 1.0", QAccessible::StaticText},
    {-1, "QLabel", "Firmware update tool for Ovrin devices", 40, 25, 119, 8, false,
     "Firmware update tool for Ovrin devices", QAccessible::StaticText},
    {1, "QPushButton", "OK", 178, 7, 50, 14, true, "OK", QAccessible::Button},
};

// Only labels, push buttons and line edits have a text here; any other widget, such as the combo
// box, gives an empty string, as its table row has.
QString TextOf(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
  return {};
}

// Where a control stands: its template rectangle in pixels, except that an icon takes the icon's
// size and a combo box's closed height is the style's. A text label is checked apart
// (ExpectLabelPlace).
QRect ExpectedGeometry(const ExpectedControl& c, QWidget* widget, const DialogUnits& units) {
  // The template rectangle converted from dialog units to pixels with the dialog's own base units.
  QRect area = ToQRect(units.Rect(c.x, c.y, c.width, c.height));
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    // An icon keeps only the template's top-left corner and is 32 by 32 pixels, whatever its
    // template size (20 by 20 in the About box).
    if (!label->pixmap().isNull()) return QRect(area.topLeft(), QSize(32, 32));
  }
  // Only the height changes; left, top and width stay as the template gives them.
  if (auto* combo = qobject_cast<QComboBox*>(widget)) area.setHeight(combo->sizeHint().height());
  return area;
}

// A text label stands on its template row and is never narrower than its text; it may move
// sideways to keep clear of a neighbour, but still covers the edge its text is aligned to (the
// left edge, or the right one for right-aligned text).
void ExpectLabelPlace(const ExpectedControl& c, const QLabel& label, const DialogUnits& units) {
  const QRect area = ToQRect(units.Rect(c.x, c.y, c.width, c.height));
  const QRect place = label.geometry();
  // Top and height must match exactly; only the horizontal extent is free.
  EXPECT_EQ(place.top(), area.top());
  EXPECT_EQ(place.height(), area.height());
  // The width is the larger of the template width and the text's advance, so "0" in its 8-unit box
  // keeps the template width while a longer text widens the label.
  EXPECT_EQ(place.width(), std::max(area.width(), label.fontMetrics().horizontalAdvance(c.text)));
  // For right-aligned text the anchor is the template's right edge, so a label that grows to the
  // left must still reach that column.
  const int anchor = (label.alignment() & Qt::AlignRight) ? area.right() : area.left();
  EXPECT_LE(place.left(), anchor);
  EXPECT_GE(place.right(), anchor);
}

void ExpectControls(const framework::CDialog& dialog, const std::vector<ExpectedControl>& all) {
  // Checked first, so indexing both lists by i stays within each of them.
  ASSERT_EQ(dialog.Template().controls.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const ExpectedControl& c = all[i];
    // Every failure below names the control's index and its accessible name.
    SCOPED_TRACE("control " + std::to_string(i) + " (" + c.accessibleName + ")");
    QWidget* widget = ControlWidget(dialog, i);
    ASSERT_NE(widget, nullptr);
    EXPECT_STREQ(widget->metaObject()->className(), c.widgetClass);
    EXPECT_EQ(dialog.Template().controls[i].id, c.id);
    auto* label = qobject_cast<QLabel*>(widget);
    // Text labels get the looser placement check; icons and all other controls must match exactly.
    if (label != nullptr && label->pixmap().isNull()) {
      ExpectLabelPlace(c, *label, dialog.Units());
    } else {
      EXPECT_EQ(widget->geometry(), ExpectedGeometry(c, widget, dialog.Units()));
    }
    // The progress bar's text is its percentage, not a template text, so it is not compared.
    if (!qobject_cast<QProgressBar*>(widget)) {
      EXPECT_EQ(TextOf(widget), QString(c.text));
    }
    EXPECT_TRUE(widget->isVisible());
    EXPECT_TRUE(widget->isEnabled());
    // Only the Tab bit of the focus policy is compared; click focus does not count.
    EXPECT_EQ((widget->focusPolicy() & Qt::TabFocus) != 0, c.tabStop);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QString(c.accessibleName));
    EXPECT_EQ(accessible->role(), c.role);
  }
}

// The controls that Tab visits, in order, starting from `first`.
std::vector<QWidget*> TabCycle(QWidget* first) {
  // The cycle starts with first itself and follows the focus chain until it comes back round to
  // it.
  std::vector<QWidget*> cycle{first};
  for (QWidget* w = first->nextInFocusChain(); w != first; w = w->nextInFocusChain()) {
    // Keeps only what Tab can land on: accepting tab focus, shown, enabled, in the same window and
    // not the window itself.
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled() &&
        w->window() == first->window() && w != first->window()) {
      cycle.push_back(w);
    }
  }
  return cycle;
}

// Labels without a picture, found among all the window's descendants.
std::vector<QLabel*> TextLabels(QWidget* window) {
  std::vector<QLabel*> labels;
  for (QLabel* label : window->findChildren<QLabel*>()) {
    if (label->pixmap().isNull()) labels.push_back(label);
  }
  return labels;
}

void ExpectNothingClipped(QWidget* window) {
  for (QLabel* label : TextLabels(window)) {
    // The text's advance must fit the label's width, or part of the text would be cut off.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
        << label->text().toStdString();
  }
}

// A label grown to its text stays inside the dialog and clear of every other control: at least
// the 3 dialog units that Windows dialogs leave between a label and the control it names, beside
// it and above or below it.
void ExpectLabelsClearOfOtherControls(const framework::CDialog& dialog) {
  QWidget* window = DialogWidget(dialog);
  // Three dialog units are converted separately across and down, since the horizontal and vertical
  // base units differ.
  const int gapX = dialog.Units().X(3);
  const int gapY = dialog.Units().Y(3);
  for (QLabel* label : TextLabels(window)) {
    const QRect place = label->geometry();
    // The grown label must lie wholly inside the dialog.
    EXPECT_TRUE(window->rect().contains(place)) << label->text().toStdString();
    // The label grown by the gap on every side; any overlap with another control means they stand
    // closer than 3 units.
    const QRect clearance = place.adjusted(-gapX, -gapY, gapX, gapY);
    // Only controls placed directly on the dialog are neighbours; child windows such as popups are
    // skipped below.
    for (QWidget* other : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (other == label || other->isWindow()) continue;
      const QRect area = other->geometry();
      EXPECT_FALSE(clearance.intersects(area))
          << '"' << label->text().toStdString() << "\" at x " << place.left() << ".."
          << place.right() << ", y " << place.top() << ".." << place.bottom() << " comes within "
          << gapX << " px across or " << gapY << " px down of " << other->metaObject()->className()
          << " at x " << area.left() << ".." << area.right() << ", y " << area.top() << ".."
          << area.bottom();
    }
  }
}

TEST(DialogFont, IsTheInstalledChineseFaceAndGivesTheBaseUnits) {
  testing::PartsWithoutWorker parts;
  CUpdaterDialog dialog(parts.dialog);
  ASSERT_TRUE(dialog.Create());
  const QFont font = DialogWidget(dialog)->font();
  // QFontInfo reports the face actually matched, so a missing face replaced by another one fails
  // here.
  EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("AR PL UMing TW"));
  EXPECT_EQ(font.pixelSize(), 13);  // 10 points at 96 dots per inch
  const QFontMetrics metrics(font);
  const double letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // The horizontal base unit is the mean advance of the 52 letters, rounded: a total of 364 pixels
  // gives 7.
  EXPECT_EQ(dialog.Units().BaseX(), qRound(letters / 52));
  // The vertical base unit is the font's full line height.
  EXPECT_EQ(dialog.Units().BaseY(), metrics.height());
}

TEST(MainDialogLayout, EveryControlAsTheTemplateSays) {
  testing::PartsWithoutWorker parts;
  CUpdaterDialog dialog(parts.dialog);
  ASSERT_TRUE(dialog.Create());
  QDialog* window = DialogWidget(dialog);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Ovrin Controller Firmware Update AP V1.0.0.7"));
  // The template's 326 by 94 dialog units, converted with the dialog's base units.
  EXPECT_EQ(window->size(), QSize(dialog.Units().X(326), dialog.Units().Y(94)));
  // Equal minimum and maximum sizes: the dialog cannot be resized.
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  ExpectControls(dialog, kMainControls);

  auto* edit = qobject_cast<QLineEdit*>(ControlWidget(dialog, 1));
  EXPECT_TRUE(edit->hasFrame());
  EXPECT_FALSE(edit->isReadOnly());
  // The port can only be picked from the list, not typed.
  EXPECT_FALSE(qobject_cast<QComboBox*>(ControlWidget(dialog, 4))->isEditable());
  for (QPushButton* button : window->findChildren<QPushButton*>())
    EXPECT_FALSE(button->isDefault());
  // The percentage digits are right-aligned against the "%" label that follows them, which is
  // left-aligned.
  EXPECT_TRUE(qobject_cast<QLabel*>(ControlWidget(dialog, 7))->alignment() & Qt::AlignRight);
  EXPECT_TRUE(qobject_cast<QLabel*>(ControlWidget(dialog, 8))->alignment() & Qt::AlignLeft);
  EXPECT_EQ(window->focusWidget(), edit);  // the first tab stop has the focus at start
}

// What the window manager is asked for: a close button with the system menu, a minimise or
// maximise button only with its box, a fixed size unless the frame is a sizing one.
TEST(WindowDecorations, FollowTheTemplateStyle) {
  using namespace framework;
  // A common dialog style to which the cases add minimise and maximise boxes.
  const DWORD dialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
  const struct {
    const char* name;
    DWORD style;
    bool close, minimise, maximise, fixedSize;
  } cases[] = {
      {"main dialog", MainDialogTemplate().style, true, false, false, true},
      {"About box", AboutDialogTemplate().style, true, false, false, true},
      {"both boxes", dialogStyle | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, true, true, true, true},
      {"minimise box", dialogStyle | WS_MINIMIZEBOX, true, true, false, true},
      {"no system menu", WS_POPUP | WS_CAPTION | DS_MODALFRAME, false, false, false, true},
      {"sizing frame", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, true, false, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One 100 by 40 probe without controls for every case, so only the style differs between them.
    const DialogTemplate probe{1, "Probe", "新細明體", 10, 100, 40, c.style, 0, {}};
    CDialog dialog(probe);
    ASSERT_TRUE(dialog.Create());
    const Qt::WindowFlags flags = DialogWidget(dialog)->windowFlags();
    // Whatever the style, the window type is a dialog.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);  // nothing the style does not ask for
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_EQ(bool(flags & Qt::WindowSystemMenuHint), c.close);
    EXPECT_EQ(bool(flags & Qt::WindowCloseButtonHint), c.close);
    EXPECT_EQ(bool(flags & Qt::WindowMinimizeButtonHint), c.minimise);
    EXPECT_EQ(bool(flags & Qt::WindowMaximizeButtonHint), c.maximise);
    // Only the sizing frame leaves the size free.
    EXPECT_EQ(DialogWidget(dialog)->minimumSize() == DialogWidget(dialog)->maximumSize(),
              c.fixedSize);
    // The size does not depend on the style: the template's 100 by 40 units in every case.
    EXPECT_EQ(DialogWidget(dialog)->size(), QSize(dialog.Units().X(100), dialog.Units().Y(40)));
  }
}

TEST(MainDialogLayout, TabVisitsTheControlsInTemplateOrder) {
  testing::PartsWithoutWorker parts;
  CUpdaterDialog dialog(parts.dialog);
  ASSERT_TRUE(dialog.Create());
  // Tab stops only: the edit box, Browse, the combo box and Update; labels and the progress bar
  // are passed over.
  const std::vector<QWidget*> expected = {ControlWidget(dialog, 1), ControlWidget(dialog, 2),
                                          ControlWidget(dialog, 4), ControlWidget(dialog, 6)};
  // Starting at the edit box, the cycle must end with Update before coming back round.
  EXPECT_EQ(TabCycle(ControlWidget(dialog, 1)), expected);
}

TEST(MainDialogLayout, PortListHasSixteenPortsAndNoSelection) {
  testing::PartsWithoutWorker parts;
  CUpdaterDialog dialog(parts.dialog);
  ASSERT_TRUE(dialog.Create());
  auto* combo = qobject_cast<QComboBox*>(ControlWidget(dialog, 4));
  // Asserted, so the loop below never asks for an item that is not there.
  ASSERT_EQ(combo->count(), 16);
  for (int i = 0; i < 16; ++i) {
    // Two digits, zero-padded: i = 0 gives "COM01" and i = 15 gives "COM16".
    EXPECT_EQ(combo->itemText(i), QStringLiteral("COM%1").arg(i + 1, 2, 10, QLatin1Char('0')));
  }
  // No port is chosen until the operator picks one.
  EXPECT_EQ(combo->currentIndex(), -1);
  EXPECT_TRUE(combo->currentText().isEmpty());
}

TEST(MainDialogLayout, NoTextClippedOrTouchingAControlEvenAtOneHundredPercent) {
  testing::PartsWithoutWorker parts;
  CUpdaterDialog dialog(parts.dialog);
  ASSERT_TRUE(dialog.Create());
  ExpectNothingClipped(DialogWidget(dialog));
  ExpectLabelsClearOfOtherControls(dialog);
  auto* percent = qobject_cast<QLabel*>(ControlWidget(dialog, 7));
  // Taken while the label still shows "0", before the text grows to three digits.
  const int rightEdge = percent->geometry().right();
  dialog.SetPercentText("100");
  ExpectNothingClipped(DialogWidget(dialog));
  ExpectLabelsClearOfOtherControls(dialog);
  EXPECT_EQ(percent->geometry().right(), rightEdge);  // right-aligned text grows to the left
  // The grown label reaches past its template left edge at 234 units, yet stays to the right of
  // the progress bar.
  EXPECT_LT(percent->geometry().left(), dialog.Units().X(234));
  EXPECT_GT(percent->geometry().left(), ControlWidget(dialog, 5)->geometry().right());
}

TEST(AboutDialogLayout, EveryControlAsTheTemplateSays) {
  CAboutDialog about;
  ASSERT_TRUE(about.Create());
  QDialog* window = DialogWidget(about);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("About Ovrin Controller Firmware Update AP"));
  // A smaller font than the main dialog's 13 pixels.
  EXPECT_EQ(window->font().pixelSize(), 12);  // 9 points
  EXPECT_EQ(window->size(), QSize(about.Units().X(235), about.Units().Y(55)));
  ExpectControls(about, kAboutControls);
  // OK is the default button, so Enter closes the box.
  EXPECT_TRUE(qobject_cast<QPushButton*>(ControlWidget(about, 3))->isDefault());
  // Control 0 carries a picture, which is why its table text is empty.
  EXPECT_FALSE(qobject_cast<QLabel*>(ControlWidget(about, 0))->pixmap().isNull());
  ExpectNothingClipped(window);
  ExpectLabelsClearOfOtherControls(about);
}

}  // namespace
}  // namespace ui
