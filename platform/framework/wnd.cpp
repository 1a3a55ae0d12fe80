/*
 * The Qt body of the windows: each window stands on a Qt widget, and text calls pick the widget's
 * kind by qobject_cast. Message boxes are QMessageBox shown modally. The progress bar keeps its
 * own 32-bit range and position and hands the widget int values after clamping and scaling them.
 */
#include "platform/framework/wnd.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <climits>

#include "platform/framework/label_fit.h"
#include "platform/framework/static_name.h"
#include "platform/framework/win_app.h"

namespace framework {
namespace {

// A null text reads as empty.
QString FromText(const char* text) {
  return QString::fromUtf8(text == nullptr ? "" : text);
}

int ShowBox(QWidget* owner, QMessageBox::Icon icon, const QString& caption, const QString& text) {
  QMessageBox box(icon, caption, text, QMessageBox::Ok, owner);
  // Plain text, so markup in the message is shown as written.
  box.setTextFormat(Qt::PlainText);
  box.exec();
  return IDOK;
}

}  // namespace

int GetSystemMetrics(int index) {
  constexpr int kIconSize = 32;
  // Only the icon sizes are answered, both as 32; any other index gives 0.
  return index == SM_CXICON || index == SM_CYICON ? kIconSize : 0;
}

BOOL CWnd::EnableWindow(BOOL enable) {
  if (!widget_) return FALSE;
  // The previous state is returned, TRUE when it was disabled, as the system's EnableWindow
  // answers.
  const BOOL wasDisabled = widget_->isEnabled() ? FALSE : TRUE;
  widget_->setEnabled(enable != FALSE);
  return wasDisabled;
}

void CWnd::SetWindowText(const char* text) {
  if (!widget_) return;
  const QString value = FromText(text);
  // The kinds are tried in order: label, button, line edit, then the title of a top-level window;
  // any other widget is left unchanged.
  if (auto* label = qobject_cast<QLabel*>(widget_)) {
    SetStaticText(*label, value);
    GrowLabelToText(*label);
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget_)) {
    button->setText(value);
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget_)) {
    edit->setText(value);
  } else if (widget_->isWindow()) {
    widget_->setWindowTitle(value);
  }
}

CString CWnd::GetWindowText() const {
  if (!widget_) return {};
  if (auto* label = qobject_cast<QLabel*>(widget_)) return label->text().toStdString();
  if (auto* button = qobject_cast<QAbstractButton*>(widget_)) return button->text().toStdString();
  if (auto* edit = qobject_cast<QLineEdit*>(widget_)) return edit->text().toStdString();
  // A widget of none of those kinds answers with its window title; toStdString gives UTF-8.
  return widget_->windowTitle().toStdString();
}

int CWnd::MessageBox(const char* text, const char* caption, UINT /*type: MB_OK only*/) {
  const QString title =
      caption == nullptr ? QString::fromStdString(AfxGetAppTitle()) : FromText(caption);
  return ShowBox(widget_, QMessageBox::NoIcon, title, FromText(text));
}

void ReportFileException(const platform::CFileException& error, QWidget* owner) {
  ShowBox(owner, QMessageBox::Critical, QString::fromStdString(AfxGetAppTitle()),
          QString::fromUtf8(error.what()));
}

int CComboBox::GetCurSel() const {
  auto* combo = qobject_cast<QComboBox*>(widget_);
  // A current index of -1 means that nothing is selected.
  return combo == nullptr || combo->currentIndex() < 0 ? CB_ERR : combo->currentIndex();
}

int CComboBox::AddString(const char* text) {
  auto* combo = qobject_cast<QComboBox*>(widget_);
  if (combo == nullptr) return CB_ERR;
  // Qt selects the first item added to an empty combo box, so the earlier selection, or none, is
  // put back.
  const int selected = combo->currentIndex();
  combo->addItem(FromText(text));
  combo->setCurrentIndex(selected);  // adding an item never selects it
  // Items are appended at the end, so the new one is the last.
  return combo->count() - 1;
}

void CProgressCtrl::SetRange32(std::uint32_t lower, std::uint32_t upper) {
  lower_ = lower;
  upper_ = upper;
  Apply();
}

std::uint32_t CProgressCtrl::SetPos(std::uint32_t position) {
  // The previous position was already clamped by the last Apply.
  const std::uint32_t previous = position_;
  position_ = position;
  Apply();
  return previous;
}

std::uint32_t CProgressCtrl::Clamped(std::uint32_t value) const {
  // With a range 10..20, the value 5 gives 10 and 25 gives 20.
  return value < lower_ ? lower_ : value > upper_ ? upper_ : value;
}

int CProgressCtrl::Scaled(std::uint32_t value) const {
  // When upper_ is above INT_MAX, every value is halved; even UINT32_MAX / 2 equals INT_MAX, so
  // the result always fits.
  const bool halve = upper_ > static_cast<std::uint32_t>(INT_MAX);
  return static_cast<int>(halve ? value / 2 : value);
}

// A position outside the range stands at its nearest end, as the control keeps it.
void CProgressCtrl::Apply() {
  // The clamped position is kept even with no bar, so GetPos reports it and a narrowed range pulls
  // the position inside.
  position_ = Clamped(position_);
  auto* bar = qobject_cast<QProgressBar*>(widget_);
  if (bar == nullptr) return;
  bar->setRange(Scaled(lower_), Scaled(upper_));
  bar->setValue(Scaled(position_));
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, const char* text) {
  if (!menu_) return FALSE;
  if ((flags & MF_SEPARATOR) != 0) {
    menu_->addSeparator();
    return TRUE;
  }
  QAction* action = menu_->addAction(FromText(text));
  // The command id rides on the action's data, from which the chosen command is recovered.
  action->setData(QVariant::fromValue<qulonglong>(id));
  return TRUE;
}

CPaintDC::CPaintDC(CWnd* window) : painter_(window->GetSafeWidget()) {}

void CPaintDC::DrawIcon(int x, int y, HICON icon) {
  if (icon == nullptr) return;
  // Icons are drawn at 32 pixels, the size GetSystemMetrics answers.
  const int size = GetSystemMetrics(SM_CXICON);
  painter_.drawPixmap(x, y, icon->Picture(size));
}

void CPaintDC::FillSolidRect(const CRect& rect, const QColor& color) {
  // CRect's corners become a QRect's origin and size.
  painter_.fillRect(QRect(rect.left, rect.top, rect.Width(), rect.Height()), color);
}

}  // namespace framework
