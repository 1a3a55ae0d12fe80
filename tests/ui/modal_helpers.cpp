/*
 * Captures the next message box's contents through the dialog driver's modal hook, runs an
 * optional action while the box is open, then presses OK.
 */
#include "modal_helpers.h"

#include <QAbstractButton>
#include <QApplication>

#include "platform/framework/win_app.h"

namespace ui::testing {

std::unique_ptr<QTimer> DismissNextMessageBox(SeenMessageBox& seen,
                                              std::function<void()> whileShown) {
  // `seen` is captured by reference, so it must outlive the returned timer.
  return OnNextModal<QMessageBox>([&seen, whileShown](QMessageBox* box) {
    seen.seen = true;
    seen.caption = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    seen.format = box->textFormat();
    seen.buttonCount = static_cast<int>(box->buttons().size());
    if (whileShown) whileShown();
    box->button(QMessageBox::Ok)->click();
  });
}

QString ProgramTitle() {
  return QString::fromStdString(framework::ExecutableTitle());
}

}  // namespace ui::testing
