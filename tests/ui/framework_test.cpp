// The framework under small dialogs of its own: message-map dispatch, timers, the file-error
// box, the 32-bit progress bar, accessible names of static texts, and calls from another thread.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest/QTest>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#include "modal_helpers.h"
#include "platform/framework/dialog.h"
#include "platform/framework/qt/handles.h"
#include "platform/framework/ui_call_gate.h"

namespace ui {
namespace {

using namespace framework;
using qt::ControlWidget;
using qt::DialogWidget;
using testing::DismissNextMessageBox;
using testing::SeenMessageBox;

constexpr int kThrowButton = 100;
constexpr int kProgress = 101;

const std::array<ControlTemplate, 2> kControls = {{
    {kThrowButton, kButtonClass, "Throw", 4, 4, 40, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP},
    {kProgress, kProgressClass, "", 4, 24, 80, 10, WS_CHILD | WS_VISIBLE},
}};
const DialogTemplate kTemplate{1, "Probe",  "新細明體", 10, 100, 40, WS_POPUP | WS_CAPTION,
                               0, kControls};

// Dialog whose message map sends the Throw button's click to OnThrow and every WM_TIMER to
// OnTimer, with public fields the tests read back after each event.
class ProbeDialog : public CDialog {
 public:
  ProbeDialog() : CDialog(kTemplate) {}
  int ticks = 0;
  // When set, each tick kills the timer it came from, so any later tick would show that the kill
  // did not hold.
  bool killOnTick = false;
  UINT_PTR lastTimer = 0;

 protected:
  bool OnWndMsg(const Message& message, LRESULT& result) override;

 private:
  // The path is what the error box's text is checked for.
  void OnThrow() { throw platform::CFileException(EIO, "/packages/probe.pkg"); }
  // Counts every tick and keeps the id it carried; with killOnTick the timer is removed from
  // inside its own handler.
  void OnTimer(UINT_PTR id) {
    ++ticks;
    lastTimer = id;
    if (killOnTick) KillTimer(id);
  }
  static const MessageMapEntry<ProbeDialog> kMap[];
};

const MessageMapEntry<ProbeDialog> ProbeDialog::kMap[] = {
    OnBnClicked(kThrowButton, &ProbeDialog::OnThrow),
    OnWmTimer(&ProbeDialog::OnTimer),
};

// Every message the dialog receives is looked up in kMap, and the dispatcher's answer is returned
// as the dialog's.
bool ProbeDialog::OnWndMsg(const Message& message, LRESULT& result) {
  return DispatchMessageMap<ProbeDialog>(*this, kMap, message, result);
}

TEST(Framework, FileErrorThrownByAHandlerShowsTheStopIconBox) {
  ProbeDialog dialog;
  ASSERT_TRUE(dialog.Create());
  SeenMessageBox seen;
  auto watch = DismissNextMessageBox(seen);
  // Clicking runs OnThrow at once; the exception must be caught by the framework around the
  // handler, and DismissNextMessageBox closes the box it shows, recording its icon, caption and
  // text in seen.
  qobject_cast<QPushButton*>(ControlWidget(dialog, 0))->click();
  ASSERT_TRUE(seen.seen);
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_EQ(seen.caption, testing::ProgramTitle());
  EXPECT_TRUE(seen.text.contains(QStringLiteral("/packages/probe.pkg"))) << seen.text.toStdString();
  EXPECT_TRUE(DialogWidget(dialog)->isVisible());  // the handler ended, the dialog goes on
}

TEST(Framework, TimerTicksWithItsIdAndStopsForGoodWhenKilled) {
  ProbeDialog dialog;
  ASSERT_TRUE(dialog.Create());
  dialog.SetTimer(7, 5);
  dialog.SetTimer(7, 5);  // replaces the first: one timer with id 7
  // Set after both SetTimer calls, so the tick checked below is the first of the replacing timer.
  dialog.killOnTick = true;
  // QTRY_COMPARE runs the event loop until the first tick has arrived.
  QTRY_COMPARE(dialog.ticks, 1);
  EXPECT_EQ(dialog.lastTimer, 7u);
  EXPECT_FALSE(dialog.KillTimer(7));  // nothing left under that id
  // Fifty milliseconds is ten periods of the 5 ms timer: a timer still running would have ticked
  // again.
  QTest::qWait(50);
  EXPECT_EQ(dialog.ticks, 1);
}

TEST(Framework, ProgressBarTakesTheWholeUnsignedRange) {
  ProbeDialog dialog;
  ASSERT_TRUE(dialog.Create());
  CProgressCtrl progress;
  progress.Attach(dialog.ControlWindow(1));
  auto* bar = qobject_cast<QProgressBar*>(ControlWidget(dialog, 1));
  // The upper end is beyond what a QProgressBar's int range holds, yet GetPos must give back the
  // unsigned position as it was set.
  progress.SetRange32(0, 0xFFFFFFFFu);
  progress.SetPos(0x80000000u);
  EXPECT_EQ(progress.GetPos(), 0x80000000u);
  // 0x80000000 out of 0xFFFFFFFF is within 1e-6 of one half, whatever scale the bar uses inside.
  EXPECT_NEAR(double(bar->value()) / bar->maximum(), 0.5, 1e-6);  // half way along
  progress.SetPos(0xFFFFFFFFu);
  EXPECT_EQ(bar->value(), bar->maximum());
  progress.SetRange32(0, 1000);
  EXPECT_EQ(progress.GetPos(), 1000u);  // the position follows a range that shrinks under it
  progress.SetPos(5000);                // beyond the end: the bar stands at its end
  EXPECT_EQ(bar->value(), 1000);
  EXPECT_EQ(progress.GetPos(), 1000u);
}

// The name a screen reader announces for the widget.
std::string AccessibleName(QWidget* widget) {
  return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name).toStdString();
}

TEST(Framework, StaticTextIsNamedByItsTextAsItChangesAndKeepsNamingTheNextControl) {
  const std::array<ControlTemplate, 2> controls = {{
      {IDC_STATIC, kStaticClass, "&Port", 4, 4, 30, 8, WS_CHILD | WS_VISIBLE},
      {200, kEditClass, "", 40, 4, 50, 12, WS_CHILD | WS_VISIBLE | WS_TABSTOP},
  }};
  const DialogTemplate named{2, "Named", "新細明體", 10, 100, 20, WS_POPUP | WS_CAPTION,
                             0, controls};
  CDialog dialog(named);
  ASSERT_TRUE(dialog.Create());
  CStatic label;
  label.Attach(dialog.ControlWindow(0));
  // Each text replaces the last: a mnemonic at the start, one in the middle, then an empty text.
  for (const char* text : {"&Port", "COM &line", ""}) {
    label.SetWindowText(text);
    // The expected name is the text with every ampersand removed: "COM &line" gives "COM line".
    const std::string expected = QString::fromUtf8(text).remove(QLatin1Char('&')).toStdString();
    EXPECT_EQ(AccessibleName(ControlWidget(dialog, 0)), expected) << text;
    // The edit box after the label takes the label's current text as its name, through every
    // change.
    EXPECT_EQ(AccessibleName(ControlWidget(dialog, 1)), expected) << text;
  }
}

TEST(Framework, CallFromAnotherThreadRunsOnTheUiThreadAndHoldsTheCaller) {
  ProbeDialog dialog;
  ASSERT_TRUE(dialog.Create());
  UiCallGate gate;
  gate.Open(dialog.GetSafeHwnd());
  std::atomic<bool> returned{false};
  SeenMessageBox seen;
  // Runs while the box is up: returned must still be false then, so the worker is held until the
  // whole call, box included, has ended.
  auto watch = DismissNextMessageBox(seen, [&] { EXPECT_FALSE(returned.load()); });
  std::thread caller([&] {
    gate.Run([&] { dialog.MessageBox("from the worker"); });
    returned = true;
  });
  // The test thread runs the event loop here, which is where the queued call executes.
  QTRY_VERIFY(returned.load());
  caller.join();
  EXPECT_TRUE(seen.seen);
  EXPECT_EQ(seen.text, QStringLiteral("from the worker"));
}

TEST(Framework, CallsQueuedWhenTheWindowGoesAwayAreReleasedUnrun) {
  auto dialog = std::make_unique<ProbeDialog>();
  ASSERT_TRUE(dialog->Create());
  UiCallGate gate;
  gate.Open(dialog->GetSafeHwnd());
  std::atomic<bool> ran{false};
  std::atomic<bool> queued{false};
  std::thread caller([&] {
    queued = true;
    // Run gives false for a call that was dropped and never ran.
    EXPECT_FALSE(gate.Run([&] { ran = true; }));
  });
  while (!queued.load()) std::this_thread::yield();
  // queued is set just before Run, so this pause only makes it likely that the call is waiting
  // when the dialog goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the call be queued
  dialog.reset();  // the UI thread never got to the call
  caller.join();
  EXPECT_FALSE(ran.load());
  EXPECT_FALSE(gate.Run([&] { ran = true; }));  // and later calls return at once
  EXPECT_FALSE(ran.load());
}

}  // namespace
}  // namespace ui
