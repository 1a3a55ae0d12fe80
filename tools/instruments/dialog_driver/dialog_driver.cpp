/*
 * Drives a dialog from test code through its own controls, each found by an object name that is
 * its resource id written in decimal. OnNextModal answers the modal windows the dialog opens: a 5
 * ms timer polls for the first visible modal widget of the wanted kind, acts on it once and stops,
 * and the caller keeps the returned timer alive for as long as it should keep watching. Buttons
 * are clicked through zero-delay single shots, so any modal loop they start runs inside the
 * caller's WaitUntil. WaitUntil pumps events through QTest::qWaitFor until its condition holds or
 * time runs out.
 */
#include "tools/instruments/dialog_driver/dialog_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QtTest/QTest>

#include "ui/resource.h"

namespace instruments {

std::unique_ptr<QTimer> OnNextModal(const std::function<bool(QWidget*)>& matches,
                                    std::function<void(QWidget*)> action) {
  auto timer = std::make_unique<QTimer>();
  timer->setInterval(5);
  QTimer* raw = timer.get();
  // The timer is the connection's context, so destroying the returned timer also drops this
  // lambda.
  QObject::connect(raw, &QTimer::timeout, raw, [raw, matches, action] {
    QWidget* modal = QApplication::activeModalWidget();
    // Polling rather than waiting for a show event: a match needs the widget to be both the active
    // modal and already visible.
    if (modal == nullptr || !modal->isVisible() || !matches(modal)) return;
    // Stopping before `action` runs makes the poll fire at most once, even if `action` itself
    // spins an event loop.
    raw->stop();
    action(modal);
  });
  timer->start();
  return timer;
}

DialogDriver::DialogDriver(QWidget* dialog) : dialog_(dialog) {}

QWidget* DialogDriver::Control(int id) const {
  // A cleared QPointer, meaning the dialog is gone, gives nullptr for every id.
  return dialog_ ? dialog_->findChild<QWidget*>(QString::number(id)) : nullptr;
}

bool DialogDriver::Browse(const std::string& path, int timeoutMs) {
  const QString wanted = QString::fromStdString(path);
  auto choose = OnNextModal<QFileDialog>([wanted](QFileDialog* files) {
    // The dialog's own selection is not taken while its name box has the focus; typing is.
    files->findChild<QLineEdit*>("fileNameEdit")->setText(wanted);
    // The accept is queued for a later turn of the file dialog's event loop, after the typed text;
    // with `files` as the context, it is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, files, [files] { static_cast<QDialog*>(files)->accept(); });
  });
  ClickLater(ui::IDC_BROWSE);
  // `choose` lives until this return, so polling goes on through the whole wait. The result is
  // true only once no modal window is in front and the path box shows exactly `wanted`.
  return WaitUntil([&] { return NothingInFront() && View().path == wanted; }, timeoutMs);
}

void DialogDriver::SelectPort(int index) {
  qobject_cast<QComboBox*>(Control(ui::IDC_COM_PORT))->setCurrentIndex(index);
}

QString DialogDriver::PortText() const {
  return qobject_cast<QComboBox*>(Control(ui::IDC_COM_PORT))->currentText();
}

void DialogDriver::PressUpdate() {
  ClickLater(ui::IDC_UPDATE);
}

std::optional<ShownBox> DialogDriver::NextMessage(
    int timeoutMs, const std::function<void(const ShownBox&)>& whileShown,
    const std::function<void()>& whileWaiting) {
  std::optional<ShownBox> shown;
  auto answer = OnNextModal<QMessageBox>([&](QMessageBox* box) {
    // Read while the box is still up, before the OK click closes it; `stopIcon` is true only for
    // the Critical icon.
    shown = ShownBox{box->text(), box->windowTitle(), box->icon() == QMessageBox::Critical};
    if (whileShown) whileShown(*shown);
    box->button(QMessageBox::Ok)->click();
  });
  WaitUntil(
      [&] {
        if (whileWaiting) whileWaiting();
        // The wait goes past the box's closing, until nothing stands in front of the dialog. On a
        // timeout, `shown` is returned as it stands, possibly empty.
        return shown.has_value() && NothingInFront();
      },
      timeoutMs);
  return shown;
}

// No modal window in front of the dialog, which may be modal itself.
bool DialogDriver::NothingInFront() const {
  QWidget* modal = QApplication::activeModalWidget();
  return modal == nullptr || modal == dialog_;
}

bool DialogDriver::WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  return QTest::qWaitFor(condition, timeoutMs);
}

void DialogDriver::CloseLater() {
  // The dialog pointer is both captured and the context, so the close is dropped if the dialog is
  // destroyed before the event loop reaches it.
  if (dialog_) QTimer::singleShot(0, dialog_, [dialog = dialog_] { dialog->close(); });
}

DialogView DialogDriver::View() const {
  // Each control is looked up by resource id and cast to the one type it is read as, for example
  // the progress bar's integer value and the percent label's text.
  return {
      .updateEnabled = Control(ui::IDC_UPDATE)->isEnabled(),
      .browseEnabled = Control(ui::IDC_BROWSE)->isEnabled(),
      .path = qobject_cast<QLineEdit*>(Control(ui::IDC_FILE_PATH))->text(),
      .percent = qobject_cast<QLabel*>(Control(ui::IDC_PERCENT))->text(),
      .bar = qobject_cast<QProgressBar*>(Control(ui::IDC_PROGRESS))->value(),
  };
}

// A click that opens a modal window runs its own loop; clicked from the event loop, the caller's
// wait goes on meanwhile.
void DialogDriver::ClickLater(int id) {
  auto* button = qobject_cast<QAbstractButton*>(Control(id));
  // The button doubles as the timer context, so a button destroyed first is never clicked.
  QTimer::singleShot(0, button, [button] { button->click(); });
}

}  // namespace instruments
