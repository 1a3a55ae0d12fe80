// Finding the modal windows a test has caused (message boxes, the About box, the file dialog)
// as the operator would see them, and dismissing them.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

#include "tools/instruments/dialog_driver/dialog_driver.h"

namespace ui::testing {

// What a message box showed.
struct SeenMessageBox {
  bool seen = false;
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  Qt::TextFormat format = Qt::AutoText;
  int buttonCount = 0;
};

// Runs an action on the next modal widget, as the dialog driver answers them.
using instruments::OnNextModal;

// Records the next message box into `seen`, runs `whileShown` if given, then presses its OK.
std::unique_ptr<QTimer> DismissNextMessageBox(SeenMessageBox& seen,
                                              std::function<void()> whileShown = {});

// The application title that boxes carry: this test program's file name.
QString ProgramTitle();

}  // namespace ui::testing
