// The Qt body of the dialogs: a QDialog with the template's controls, Qt's events turned into the
// dialog's messages, and the dialog manager's default handling.
#include "platform/framework/dialog.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QWindow>
#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/framework/qt/dialog_font.h"
#include "platform/framework/qt/handles.h"
#include "platform/framework/qt/icon_object.h"
#include "platform/framework/qt/label_fit.h"
#include "platform/framework/qt/static_name.h"
#include "platform/framework/win_app.h"

namespace framework {

using qt::HandleOf;
using qt::WidgetOf;

namespace {

bool IsClass(const ControlTemplate& control, const char* className) {
  return std::strcmp(control.className, className) == 0;
}

bool IsTextStatic(const ControlTemplate& control) {
  return IsClass(control, kStaticClass) && (control.style & SS_TYPEMASK) != SS_ICON;
}

bool IsIconStatic(const ControlTemplate& control) {
  return IsClass(control, kStaticClass) && (control.style & SS_TYPEMASK) == SS_ICON;
}

// The name a screen reader gives the control whatever happens later: an icon its icon's name, a
// control without a caption its template text. Text statics and buttons get none, so that the
// text they show names them as it changes; a static names the control after it (NameByStatic).
QString FixedAccessibleName(const ControlTemplate& control) {
  if (IsIconStatic(control)) return QString::fromUtf8(control.icon ? control.icon->name : "");
  if (IsTextStatic(control) || IsClass(control, kButtonClass)) return {};
  return qt::NameFromStaticText(QString::fromUtf8(control.text));
}

constexpr int kComboDroppedItemsMinimum = 1;

// The title bar the window manager is asked for: the close button stands for the system menu,
// a minimise or maximise button only for its box, and nothing else.
Qt::WindowFlags DecorationsOf(DWORD style) {
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if ((style & WS_SYSMENU) != 0) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if ((style & WS_MINIMIZEBOX) != 0) flags |= Qt::WindowMinimizeButtonHint;
  if ((style & WS_MAXIMIZEBOX) != 0) flags |= Qt::WindowMaximizeButtonHint;
  return flags;
}

}  // namespace

// The Qt window of a template dialog: builds the controls and turns Qt's events into the
// dialog's messages.
class DialogWindow : public QDialog {
 public:
  DialogWindow(CDialog& dialog, const DialogTemplate& dialogTemplate, QWidget* owner)
      : QDialog(owner), dialog_(dialog), units_(qt::UnitsOf(qt::DialogFont(dialogTemplate))) {
    setWindowFlags(DecorationsOf(dialogTemplate.style));
    setWindowTitle(QString::fromUtf8(dialogTemplate.caption));
    setFont(qt::DialogFont(dialogTemplate));
    const QSize size(units_.X(dialogTemplate.width), units_.Y(dialogTemplate.height));
    // Only a sizing frame lets the operator resize the window; a modal frame keeps its size.
    if ((dialogTemplate.style & WS_THICKFRAME) != 0) {
      resize(size);
    } else {
      setFixedSize(size);
    }
    BuildSystemMenu();
    BuildControls(dialogTemplate);
  }

  const DialogUnits& units() const { return units_; }
  QMenu* systemMenu() const { return systemMenu_; }
  QWidget* control(std::size_t index) const {
    return index < controls_.size() ? controls_[index].data() : nullptr;
  }

  // The period runs on the platform clock, as the worker's pauses do: real time in the program,
  // compressed with them in a test.
  void StartTimer(UINT_PTR id, UINT elapse) {
    StopTimer(id);
    timers_[id] = startTimer(platform::RealTimeoutMs(elapse));
  }
  bool StopTimer(UINT_PTR id) {
    const auto found = timers_.find(id);
    if (found == timers_.end()) return false;
    killTimer(found->second);
    timers_.erase(found);
    return true;
  }

  void ShowSystemMenu(const QPoint& globalPosition) { systemMenu_->popup(globalPosition); }
  void MarkEnding() { ending_ = true; }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (!HandleKey(*event)) QDialog::keyPressEvent(event);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && HandleKey(*static_cast<QKeyEvent*>(event))) {
      return true;
    }
    return QDialog::eventFilter(watched, event);
  }

  void closeEvent(QCloseEvent* event) override {
    if (ending_) {
      event->accept();
      return;
    }
    event->ignore();
    dialog_.WindowProc({WM_CLOSE, 0, 0});
  }

  void timerEvent(QTimerEvent* event) override {
    const auto found = std::find_if(timers_.begin(), timers_.end(), [&](const auto& timer) {
      return timer.second == event->timerId();
    });
    if (found == timers_.end()) return QDialog::timerEvent(event);
    dialog_.WindowProc({WM_TIMER, found->first, 0});
  }

  void paintEvent(QPaintEvent* /*event*/) override { dialog_.WindowProc({WM_PAINT, 0, 0}); }

  void contextMenuEvent(QContextMenuEvent* event) override {
    QWidget* under = childAt(event->pos());
    if (under == nullptr || qobject_cast<QLabel*>(under) != nullptr) {
      ShowSystemMenu(event->globalPos());
    }
  }

 private:
  void Command(int id) { dialog_.WindowProc({WM_COMMAND, MakeCommandParam(id, BN_CLICKED), 0}); }

  // Escape cancels; Enter clicks the push button that has the focus and anywhere else issues the
  // default button's command (IDOK when there is none); Alt+Space opens the system menu and
  // Alt+F4 closes, as the window manager's would.
  bool HandleKey(const QKeyEvent& event) {
    const auto modifiers = event.modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::AltModifier && event.key() == Qt::Key_Space) {
      ShowSystemMenu(mapToGlobal(QPoint(0, 0)));
      return true;
    }
    if (modifiers == Qt::AltModifier && event.key() == Qt::Key_F4) {
      dialog_.WindowProc({WM_SYSCOMMAND, SC_CLOSE, 0});
      return true;
    }
    if (modifiers != Qt::NoModifier) return false;
    if (event.key() == Qt::Key_Escape) {
      Command(IDCANCEL);
      return true;
    }
    if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) {
      if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
        button->click();
      } else {
        Command(defaultCommand_);
      }
      return true;
    }
    return false;
  }

  void BuildSystemMenu() {
    systemMenu_ = new QMenu(this);
    systemMenu_->addAction(tr("&Move"))->setData(QVariant::fromValue<qulonglong>(SC_MOVE));
    systemMenu_->addAction(tr("&Close"))->setData(QVariant::fromValue<qulonglong>(SC_CLOSE));
    connect(systemMenu_, &QMenu::triggered, this, [this](QAction* action) {
      dialog_.WindowProc({WM_SYSCOMMAND, static_cast<WPARAM>(action->data().toULongLong()), 0});
    });
  }

  void BuildControls(const DialogTemplate& dialogTemplate) {
    const ControlTemplate* previous = nullptr;
    QWidget* previousWidget = nullptr;
    for (const ControlTemplate& control : dialogTemplate.controls) {
      QWidget* widget = CreateControl(control);
      widget->setObjectName(control.id == IDC_STATIC
                                ? QStringLiteral("static%1").arg(controls_.size())
                                : QString::number(control.id));
      widget->setAccessibleName(FixedAccessibleName(control));
      if (auto* label = qobject_cast<QLabel*>(previousWidget);
          label != nullptr && previous != nullptr && IsTextStatic(*previous) &&
          !IsTextStatic(control)) {
        qt::NameByStatic(*label, *widget);
      }
      widget->setEnabled((control.style & WS_DISABLED) == 0);
      if ((control.style & WS_VISIBLE) == 0) widget->hide();
      widget->installEventFilter(this);
      if (previousWidget != nullptr) setTabOrder(previousWidget, widget);
      controls_.emplace_back(widget);
      previous = &control;
      previousWidget = widget;
    }
    // Grown once every control stands, so that a label keeps clear of those after it too.
    for (std::size_t i = 0; i < controls_.size(); ++i) {
      if (IsTextStatic(dialogTemplate.controls[i])) {
        qt::GrowLabelToText(*qobject_cast<QLabel*>(controls_[i].data()));
      }
    }
  }

  QWidget* CreateControl(const ControlTemplate& control) {
    const QRect area =
        qt::ToQRect(units_.Rect(control.x, control.y, control.width, control.height));
    if (IsClass(control, kStaticClass)) return CreateStatic(control, area);
    if (IsClass(control, kEditClass)) return CreateEdit(control, area);
    if (IsClass(control, kButtonClass)) return CreateButton(control, area);
    if (IsClass(control, kComboBoxClass)) return CreateComboBox(control, area);
    return CreateProgress(area);
  }

  QWidget* CreateStatic(const ControlTemplate& control, const QRect& area) {
    auto* label = new QLabel(this);
    label->setFocusPolicy(Qt::NoFocus);
    if (IsIconStatic(control)) {
      // An icon static takes the size of the icon, whatever the template says.
      const int size = GetSystemMetrics(SM_CXICON);
      if (control.icon != nullptr) label->setPixmap(qt::IconPicture(LoadIcon(*control.icon), size));
      label->setGeometry(QRect(area.topLeft(), QSize(size, size)));
      return label;
    }
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromUtf8(control.text));
    const bool right = (control.exStyle & WS_EX_RIGHT) != 0;
    label->setAlignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
    label->setGeometry(area);
    return label;
  }

  QWidget* CreateEdit(const ControlTemplate& control, const QRect& area) {
    auto* edit = new QLineEdit(QString::fromUtf8(control.text), this);
    edit->setFrame((control.style & WS_BORDER) != 0);
    SetTabStop(*edit, control);
    edit->setGeometry(area);
    return edit;
  }

  QWidget* CreateButton(const ControlTemplate& control, const QRect& area) {
    auto* button = new QPushButton(QString::fromUtf8(control.text), this);
    const bool isDefault = (control.style & 0xF) == BS_DEFPUSHBUTTON;
    button->setAutoDefault(false);
    button->setDefault(isDefault);
    if (isDefault) defaultCommand_ = control.id;
    SetTabStop(*button, control);
    button->setGeometry(area);
    connect(button, &QPushButton::clicked, this, [this, id = control.id] { Command(id); });
    return button;
  }

  QWidget* CreateComboBox(const ControlTemplate& control, const QRect& area) {
    auto* combo = new QComboBox(this);
    combo->setEditable(false);
    SetTabStop(*combo, control);
    // The template's height is the dropped-down list's; the closed box is as tall as the style
    // draws it at the dialog's font.
    const int closedHeight = combo->sizeHint().height();
    const int itemHeight = combo->fontMetrics().height() + 2;
    combo->setMaxVisibleItems(
        std::max(kComboDroppedItemsMinimum, (area.height() - closedHeight) / itemHeight));
    combo->setGeometry(QRect(area.topLeft(), QSize(area.width(), closedHeight)));
    return combo;
  }

  QWidget* CreateProgress(const QRect& area) {
    auto* bar = new QProgressBar(this);
    bar->setTextVisible(false);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setFocusPolicy(Qt::NoFocus);
    bar->setGeometry(area);
    return bar;
  }

  static void SetTabStop(QWidget& widget, const ControlTemplate& control) {
    widget.setFocusPolicy((control.style & WS_TABSTOP) != 0 ? Qt::StrongFocus : Qt::ClickFocus);
  }

  CDialog& dialog_;
  DialogUnits units_;
  QMenu* systemMenu_ = nullptr;
  std::vector<QPointer<QWidget>> controls_;
  std::map<UINT_PTR, int> timers_;
  int defaultCommand_ = IDOK;
  bool ending_ = false;
};

void DialogWindowDeleter::operator()(DialogWindow* window) const {
  delete window;
}

INT_PTR CDialog::DoModal() {
  if (window_) return -1;
  window_.reset(new DialogWindow(*this, template_, WidgetOf(Owner())));
  window_->setWindowModality(Qt::ApplicationModal);
  if (Create() != FALSE && !ended_) window_->exec();
  const int result = result_;
  DestroyWindow();
  return result;
}

BOOL CDialog::Create() {
  if (!window_) window_.reset(new DialogWindow(*this, template_, WidgetOf(Owner())));
  result_ = -1;
  ended_ = false;
  m_hWnd = HandleOf(window_.get());
  systemMenu_ = std::make_unique<CMenu>(reinterpret_cast<HMENU>(HandleOf(window_->systemMenu())));
  const LRESULT focusFirst = WindowProc({WM_INITDIALOG, 0, 0});
  if (!window_) return FALSE;
  if (ended_) return TRUE;
  if (focusFirst != FALSE) {
    const auto first = std::find_if(template_.controls.begin(), template_.controls.end(),
                                    [](const ControlTemplate& c) { return c.style & WS_TABSTOP; });
    if (first != template_.controls.end()) {
      window_->control(std::size_t(first - template_.controls.begin()))->setFocus();
    }
  }
  window_->show();
  return TRUE;
}

void CDialog::EndDialog(int result) {
  result_ = result;
  ended_ = true;
  if (!window_) return;
  window_->MarkEnding();
  // A box still open over the dialog (the worker's failure message, say) ends with it: its own
  // loop would otherwise keep the dialog's loop, and the program, from ending.
  for (QDialog* owned : window_->findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) {
    if (owned->isVisible()) owned->done(QDialog::Rejected);
  }
  window_->done(result);
}

UINT_PTR CDialog::SetTimer(UINT_PTR id, UINT elapse, void* /*callback: none used*/) {
  if (!window_) return 0;
  window_->StartTimer(id, elapse);
  return id;
}

BOOL CDialog::KillTimer(UINT_PTR id) {
  return window_ && window_->StopTimer(id) ? TRUE : FALSE;
}

CMenu* CDialog::GetSystemMenu(BOOL /*revert*/) {
  return systemMenu_.get();
}

BOOL CDialog::IsIconic() const {
  return window_ && window_->isMinimized() ? TRUE : FALSE;
}

void CDialog::GetClientRect(CRect* rect) const {
  *rect = {};
  if (window_) *rect = {0, 0, window_->width(), window_->height()};
}

LRESULT CDialog::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return WindowProc({message, wParam, lParam});
}

LRESULT CDialog::DialogManagerDefault(const Message& message) {
  switch (message.message) {
    case WM_CLOSE:
      // The dialog manager turns a close request into Cancel.
      return SendMessage(WM_COMMAND, MakeCommandParam(IDCANCEL, BN_CLICKED));
    case WM_SYSCOMMAND:
      if ((message.wParam & 0xFFF0) == SC_CLOSE) return SendMessage(WM_CLOSE);
      if ((message.wParam & 0xFFF0) == SC_MOVE && window_ && window_->windowHandle()) {
        window_->windowHandle()->startSystemMove();
      }
      return 0;
    case WM_SETICON:
      if (window_ && message.lParam != 0) {
        window_->setWindowIcon(reinterpret_cast<HICON>(message.lParam)->icon());
      }
      return 0;
    case WM_ICONERASEBKGND: {
      CRect client;
      GetClientRect(&client);
      // The painter of the CPaintDC whose device context the message carries.
      reinterpret_cast<QPainter*>(message.wParam)
          ->fillRect(qt::ToQRect(client), window_->palette().color(QPalette::Window));
      return 1;
    }
    default:
      return 0;
  }
}

void CDialog::AddInitialItems() {
  for (std::size_t index = 0; index < template_.controls.size(); ++index) {
    const ControlTemplate& control = template_.controls[index];
    if (control.initItems.empty()) continue;
    CComboBox combo;
    combo.Attach(ControlWindow(index));
    for (const char* item : control.initItems) combo.AddString(item);
  }
}

HWND CDialog::ControlWindow(std::size_t templateIndex) const {
  return window_ ? HandleOf(window_->control(templateIndex)) : nullptr;
}

const DialogUnits& CDialog::Units() const {
  return window_->units();
}

}  // namespace framework
