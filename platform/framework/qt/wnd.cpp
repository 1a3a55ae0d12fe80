// The Qt body of the windows: widgets behind the handles, QMessageBox for message boxes, QMenu for
// the system menu, QPainter for painting.
#include "platform/framework/wnd.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>

#include "platform/framework/qt/handles.h"
#include "platform/framework/qt/label_fit.h"
#include "platform/framework/qt/static_name.h"
#include "platform/framework/win_app.h"

namespace framework {

using qt::WidgetOf;

namespace {

// Null text becomes an empty string, and text is read as UTF-8.
QString FromText(const char* text) {
  return QString::fromUtf8(text == nullptr ? "" : text);
}

// A modal, plain-text box with only an OK button, so the result is IDOK however it is dismissed.
int ShowBox(QWidget* owner, QMessageBox::Icon icon, const QString& caption, const QString& text) {
  QMessageBox box(icon, caption, text, QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);
  box.exec();
  return IDOK;
}

// Null when the handle has no widget or the widget is not a T.
template <class T>
T* WidgetAs(HWND window) {
  return qobject_cast<T*>(WidgetOf(window));
}

}  // namespace

// Only the icon size is known: 32 for either icon metric and 0 for any other index.
int GetSystemMetrics(int index) {
  constexpr int kIconSize = 32;
  return index == SM_CXICON || index == SM_CYICON ? kIconSize : 0;
}

// Gives the handle only while its widget still exists, and null once the widget is destroyed.
HWND CWnd::GetSafeHwnd() const {
  return WidgetOf(m_hWnd) != nullptr ? m_hWnd : nullptr;
}

BOOL CWnd::EnableWindow(BOOL enable) {
  QWidget* widget = WidgetOf(m_hWnd);
  if (widget == nullptr) return FALSE;
  // TRUE when the widget was disabled before this call.
  const BOOL wasDisabled = widget->isEnabled() ? FALSE : TRUE;
  widget->setEnabled(enable != FALSE);
  return wasDisabled;
}

void CWnd::SetWindowText(const char* text) {
  QWidget* widget = WidgetOf(m_hWnd);
  if (widget == nullptr) return;
  const QString value = FromText(text);
  // A label also renames the control it names and regrows to fit its new text. A top-level window
  // gets the text as its title, and other widgets ignore it.
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    qt::SetStaticText(*label, value);
    qt::GrowLabelToText(*label);
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(value);
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(value);
  } else if (widget->isWindow()) {
    widget->setWindowTitle(value);
  }
}

CString CWnd::GetWindowText() const {
  const QWidget* widget = WidgetOf(m_hWnd);
  if (widget == nullptr) return {};
  // Same kinds in the same order as SetWindowText; any other widget answers with its window title.
  if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text().toStdString();
  if (auto* button = qobject_cast<const QAbstractButton*>(widget)) {
    return button->text().toStdString();
  }
  if (auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text().toStdString();
  return widget->windowTitle().toStdString();
}

int CWnd::MessageBox(const char* text, const char* caption, UINT /*type: MB_OK only*/) {
  const QString title =
      caption == nullptr ? QString::fromStdString(AfxGetAppTitle()) : FromText(caption);
  return ShowBox(WidgetOf(m_hWnd), QMessageBox::NoIcon, title, FromText(text));
}

void ReportFileException(const platform::CFileException& error, HWND owner) {
  ShowBox(WidgetOf(owner), QMessageBox::Critical, QString::fromStdString(AfxGetAppTitle()),
          QString::fromUtf8(error.what()));
}

int CComboBox::GetCurSel() const {
  auto* combo = WidgetAs<QComboBox>(m_hWnd);
  // A missing combo and no current item both give CB_ERR.
  return combo == nullptr || combo->currentIndex() < 0 ? CB_ERR : combo->currentIndex();
}

int CComboBox::AddString(const char* text) {
  auto* combo = WidgetAs<QComboBox>(m_hWnd);
  if (combo == nullptr) return CB_ERR;
  // QComboBox selects the first item added to an empty box, so the prior index, -1 for none, is
  // put back.
  const int selected = combo->currentIndex();
  combo->addItem(FromText(text));
  combo->setCurrentIndex(selected);  // adding an item never selects it
  // The new item is appended, so its index is the last one.
  return combo->count() - 1;
}

void CProgressCtrl::Apply() {
  auto* bar = WidgetAs<QProgressBar>(m_hWnd);
  if (bar == nullptr) return;
  bar->setRange(Scaled(lower_), Scaled(upper_));
  bar->setValue(Scaled(position_));
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, const char* text) {
  auto* menu = WidgetAs<QMenu>(reinterpret_cast<HWND>(m_hMenu));
  if (menu == nullptr) return FALSE;
  // A separator ignores the id and the text.
  if ((flags & MF_SEPARATOR) != 0) {
    menu->addSeparator();
    return TRUE;
  }
  QAction* action = menu->addAction(FromText(text));
  // The command id rides on the action's data, where it can be read back when the item is chosen.
  action->setData(QVariant::fromValue<qulonglong>(id));
  return TRUE;
}

struct CPaintDC::Painting {
  QPainter painter;
};

CPaintDC::CPaintDC(CWnd* window) : painting_(std::make_unique<Painting>()) {
  painting_->painter.begin(WidgetOf(window->GetSafeHwnd()));
  // The HDC is the address of this painter and is valid for as long as this CPaintDC lives.
  m_hDC = reinterpret_cast<HDC>(&painting_->painter);
}

// Destroying the painting destroys the painter, which ends the painting.
CPaintDC::~CPaintDC() = default;

void CPaintDC::DrawIcon(int x, int y, HICON icon) {
  // The icon is drawn square at the icon metric, 32 pixels.
  const int size = GetSystemMetrics(SM_CXICON);
  painting_->painter.drawPixmap(x, y, qt::IconPicture(icon, size));
}

}  // namespace framework
