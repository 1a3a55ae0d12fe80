// The main dialog driven as an operator would: keyboard, system menu and About box, file
// selection, Update without a chosen file, the progress tick and completion, closing, and the
// worker's calls.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest/QTest>
#include <atomic>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "job/package_format.h"
#include "modal_helpers.h"
#include "platform/clock.h"
#include "platform/framework/qt/handles.h"
#include "platform/framework/win_app.h"
#include "platform/runtime.h"
#include "platform/win32_kernel.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/parts_without_worker.h"
#include "ui/about_dialog.h"
#include "ui/resource.h"
#include "ui/resources.h"
#include "ui/updater_dialog.h"
#include "ui/worker_surface.h"

namespace ui {
namespace {

using framework::IDCANCEL;
using framework::IDOK;
using framework::qt::ControlWidget;
using framework::qt::DialogWidget;
using framework::qt::MenuWidget;
using testing::DismissNextMessageBox;
using testing::OnNextModal;
using testing::SeenMessageBox;

// Indices into the main dialog's template; 0, 3 and 8 are the "Select File", "COM PORT" and "%"
// labels.
constexpr std::size_t kEdit = 1, kBrowse = 2, kCombo = 4, kProgress = 5, kUpdate = 6, kPercent = 7;

// Each test gets a fresh main dialog, created on a job put back to idle, with debug output
// collected.
class MainDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The update job is shared by the whole process, so whatever an earlier test left in it is
    // reset before the dialog is created.
    job::UpdateJob& job = job::TheUpdateJob();
    job.packageFile.Close();
    job.packageLoaded = 0;
    job.payloadChars = 0;
    job.progressCount = 0;
    job.transferEnded = false;
    job.portHandle = 0;
    job.state = job::JobState::Idle;
    // Debug text may arrive from other threads, hence the mutex; the runtime lives for the test
    // and is dropped in TearDown.
    runtime_.emplace(platform::WithDebugSink([this](std::string_view text) {
      std::lock_guard lock(debugMutex_);
      debug_.emplace_back(text);
    }));
    // Set before Create, so the dialog is the main window from its start.
    app_.m_pMainWnd = &dialog_;
    ASSERT_TRUE(dialog_.Create());
  }
  void TearDown() override { runtime_.reset(); }

  // A copy taken under the lock, so it can be compared while more text arrives.
  std::vector<std::string> Debug() {
    std::lock_guard lock(debugMutex_);
    return debug_;
  }
  QWidget* Control(std::size_t index) { return ControlWidget(dialog_, index); }
  QPushButton* Button(std::size_t index) { return qobject_cast<QPushButton*>(Control(index)); }
  QString PercentText() { return qobject_cast<QLabel*>(Control(kPercent))->text(); }
  // Sends the timer's message directly, so a test runs one tick at a time without waiting for the
  // real timer.
  void Tick() { dialog_.SendMessage(framework::WM_TIMER, TIMER_PROGRESS); }

  std::string WriteFile(const std::string& name, const std::string& bytes) {
    return dir_.Write(name, bytes);
  }

  // Browse, and pick `path` in the file dialog.
  void ChooseWithBrowse(const std::string& path) {
    // The callback runs once the file dialog is up; the returned watch is kept until Browse has
    // returned.
    auto choose = OnNextModal<QFileDialog>([&](QFileDialog* files) {
      files->selectFile(QString::fromStdString(path));
      static_cast<QDialog*>(files)->accept();
    });
    Button(kBrowse)->click();
  }

  // Members are built in this order and destroyed in reverse: the dialog goes before the parts and
  // the application it uses.
  const testsupport::TempDir dir_;
  // The dialog is the application's main window, as the program's InitInstance makes it.
  framework::CWinApp app_;
  testing::PartsWithoutWorker parts_;
  // Built from parts_.dialog, so parts_ must be declared above it.
  CUpdaterDialog dialog_{parts_.dialog};
  std::mutex debugMutex_;
  std::vector<std::string> debug_;
  std::optional<platform::ScopedRuntime> runtime_;
};

TEST_F(MainDialogTest, EnterInThePathBoxEndsTheDialogWithOkAndReadsThePathBack) {
  // Typed key by key, so the dialog sees the text as an operator's input.
  QTest::keyClicks(Control(kEdit), "/typed/path");
  QTest::keyClick(Control(kEdit), Qt::Key_Return);
  // Enter in the edit box is the dialog's OK; the path can still be read once the window is
  // hidden.
  EXPECT_EQ(dialog_.Result(), IDOK);
  EXPECT_FALSE(DialogWidget(dialog_)->isVisible());
  EXPECT_EQ(dialog_.FilePath(), "/typed/path");
}

TEST_F(MainDialogTest, EnterOnAPushButtonClicksIt) {
  Button(kUpdate)->setFocus();
  SeenMessageBox seen;
  auto watch = DismissNextMessageBox(seen);
  QTest::keyClick(Button(kUpdate), Qt::Key_Return);
  EXPECT_TRUE(seen.seen);  // Update ran instead of OK
  // -1: the dialog has not ended.
  EXPECT_EQ(dialog_.Result(), -1);
  EXPECT_TRUE(DialogWidget(dialog_)->isVisible());
}

TEST_F(MainDialogTest, EscapeEndsTheDialogWithCancelAndLeavesThePortOpen) {
  const win::HANDLE port = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
  job::TheUpdateJob().portHandle = port;
  // Escape must leave the port alone; the test closes the handle itself afterwards.
  QTest::keyClick(Control(kCombo), Qt::Key_Escape);
  EXPECT_EQ(dialog_.Result(), IDCANCEL);
  EXPECT_EQ(job::TheUpdateJob().portHandle.load(), port);
  win::CloseHandle(port);
}

TEST_F(MainDialogTest, CloseBoxClosesAnOpenPortThenCancels) {
  const win::HANDLE port = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
  job::TheUpdateJob().portHandle = port;
  DialogWidget(dialog_)->close();
  EXPECT_EQ(dialog_.Result(), IDCANCEL);
  EXPECT_EQ(job::TheUpdateJob().portHandle.load(), 0u);
  // Waiting on a closed handle fails, which shows that the close box closed the port.
  EXPECT_EQ(win::WaitForSingleObject(port, 0), win::WAIT_FAILED);  // closed
}

TEST_F(MainDialogTest, ModalRunEndsOnEscape) {
  // The window made in SetUp is destroyed so that DoModal builds its own; none is left after the
  // run.
  dialog_.DestroyWindow();
  auto press = OnNextModal<QDialog>(
      [](QDialog* window) { QTest::keyClick(window->focusWidget(), Qt::Key_Escape); });
  EXPECT_EQ(dialog_.DoModal(), IDCANCEL);
  EXPECT_EQ(DialogWidget(dialog_), nullptr);
}

TEST_F(MainDialogTest, SystemMenuEndsWithTheAboutItem) {
  const QList<QAction*> actions = MenuWidget(*dialog_.GetSystemMenu(framework::FALSE))->actions();
  ASSERT_GE(actions.size(), 4);
  // Each action carries its command id as data: Move first, then Close.
  EXPECT_EQ(actions[0]->data().toUInt(), framework::SC_MOVE);
  EXPECT_EQ(actions[1]->data().toUInt(), framework::SC_CLOSE);
  EXPECT_TRUE(actions[actions.size() - 2]->isSeparator());
  EXPECT_EQ(actions.last()->text(), QStringLiteral("About Mirelton(&A)..."));
  // The About item is last, after a separator, with the id ID_SYS_ABOUT.
  EXPECT_EQ(actions.last()->data().toUInt(), ID_SYS_ABOUT);
}

TEST_F(MainDialogTest, SystemMenuCloseClosesTheDialog) {
  // The second action is Close.
  MenuWidget(*dialog_.GetSystemMenu(framework::FALSE))->actions()[1]->trigger();
  EXPECT_EQ(dialog_.Result(), IDCANCEL);
}

TEST_F(MainDialogTest, AltSpaceAndRightClickOpenTheSystemMenu) {
  QMenu* menu = MenuWidget(*dialog_.GetSystemMenu(framework::FALSE));
  // Alt+Space typed into the focused edit box must open the menu; a right click on the dialog must
  // open it too.
  QTest::keyClick(Control(kEdit), Qt::Key_Space, Qt::AltModifier);
  QTRY_VERIFY(menu->isVisible());
  menu->hide();
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(2, 2),
                          DialogWidget(dialog_)->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(DialogWidget(dialog_), &click);
  QTRY_VERIFY(menu->isVisible());
  menu->hide();
  // Alt+Space must not have typed a space into the edit box.
  EXPECT_TRUE(qobject_cast<QLineEdit*>(Control(kEdit))->text().isEmpty());
}

TEST_F(MainDialogTest, AboutBoxOpensFreshEachTime) {
  QAction* about = MenuWidget(*dialog_.GetSystemMenu(framework::FALSE))->actions().last();
  int shown = 0;
  // Shown twice: closed once with Enter on the default OK button and once with Escape.
  for (const Qt::Key closeKey : {Qt::Key_Return, Qt::Key_Escape}) {
    auto inspect = OnNextModal<QDialog>([&](QDialog* box) {
      ++shown;
      EXPECT_EQ(box->windowTitle(), QStringLiteral("About Ovrin Controller Firmware Update AP"));
      EXPECT_FALSE(box->property("seen").isValid());  // nothing survives from the last showing
      // Would still be set on the second showing if the same box were reused.
      box->setProperty("seen", true);
      EXPECT_EQ(box->parentWidget(), DialogWidget(dialog_));
      EXPECT_TRUE(box->findChild<QPushButton*>()->isDefault());
      QTest::keyClick(box->focusWidget(), closeKey);
    });
    about->trigger();
    // Once trigger returns, no modal widget is left open.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
  EXPECT_EQ(shown, 2);
  // Any id 16 to 31 is the About item; the system's own commands are not.
  auto inspect = OnNextModal<QDialog>([](QDialog* box) { box->reject(); });
  // Setting the four low bits keeps the id inside the 16-to-31 range that the About item answers
  // to.
  dialog_.SendMessage(framework::WM_SYSCOMMAND, ID_SYS_ABOUT | 0xF);
  // An inactive watch means the About box came up and was rejected.
  EXPECT_FALSE(inspect->isActive());
}

TEST_F(MainDialogTest, IconCentringTruncatesTowardZero) {
  // The cases follow (width - 32 + 1) / 2 with truncation: 36 gives 5 / 2 = 2, 31 gives 0, and 28
  // gives -3 / 2 = -1, where rounding down would give -2.
  const struct { int width, x; } cases[] = {{36, 2}, {31, 0}, {28, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(CenteredIconOrigin({0, 0, c.width, c.width}, 32, 32).x, c.x) << c.width;
    // The rectangle is square, so y is offset by the same amount.
    EXPECT_EQ(CenteredIconOrigin({0, 0, c.width, c.width}, 32, 32).y, c.x) << c.width;
  }
}

TEST_F(MainDialogTest, MinimisedDialogPaintsItsIconCentredOnTheBackground) {
  framework::CRect client;
  dialog_.GetClientRect(&client);
  // Where the icon's top-left corner lands in the client area.
  const framework::CPoint at = CenteredIconOrigin(client, 32, 32);
  const QImage icon =
      framework::qt::IconPicture(framework::LoadIcon(AppIconResource()), 32).toImage();
  const QColor background = DialogWidget(dialog_)->palette().color(QPalette::Window);
  const QImage open = DialogWidget(dialog_)->grab().toImage();
  EXPECT_EQ(open.pixelColor(at.x + 16, at.y + 24), background);  // no icon while open

  DialogWidget(dialog_)->showMinimized();
  ASSERT_TRUE(dialog_.IsIconic());
  const QImage painted = DialogWidget(dialog_)->grab().toImage();
  // A corner pixel, away from the icon, stays the background colour.
  EXPECT_EQ(painted.pixelColor(1, 1), background);
  // Rows of the icon that the path box, drawn over the dialog, leaves uncovered.
  for (const QPoint p : {QPoint(16, 24), QPoint(8, 27), QPoint(20, 30), QPoint(1, 25)}) {
    // Fully transparent icon pixels show the background beneath them.
    const QColor expected = icon.pixelColor(p).alpha() == 0 ? background : icon.pixelColor(p);
    EXPECT_EQ(painted.pixelColor(at.x + p.x(), at.y + p.y()), expected) << p.x() << "," << p.y();
  }
}

TEST_F(MainDialogTest, BrowseCancelChangesNothingAndChoosingReplacesTypedText) {
  const std::string package = WriteFile("keyboard.pkg", "x");
  auto* edit = qobject_cast<QLineEdit*>(Control(kEdit));
  QTest::keyClicks(edit, "typed");
  // The first Browse is cancelled, after checking that the file dialog opens one existing file.
  auto cancel = OnNextModal<QFileDialog>([](QFileDialog* files) {
    EXPECT_EQ(files->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(files->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_LE(files->nameFilters().size(), 1);  // every file, no list of types
    EXPECT_TRUE(files->nameFilters().join("").contains("*"));
    files->reject();
  });
  Button(kBrowse)->click();
  EXPECT_FALSE(cancel->isActive());
  // Cancel keeps the typed text, and typed text is not a chosen file, so FilePath stays empty.
  EXPECT_EQ(edit->text(), QStringLiteral("typed"));
  EXPECT_EQ(dialog_.FilePath(), "");

  ChooseWithBrowse(package);
  EXPECT_EQ(dialog_.FilePath(), package);
  EXPECT_EQ(edit->text(), QString::fromStdString(package));
}

TEST_F(MainDialogTest, TypedPathHasNoEffectOnUpdate) {
  // A real file, but only typed in; Update must still say that no file was chosen.
  const std::string package = WriteFile("typed.pkg", std::string(700, '0'));
  QTest::keyClicks(Control(kEdit), QString::fromStdString(package));
  SeenMessageBox seen;
  auto watch = DismissNextMessageBox(seen);
  Button(kUpdate)->click();
  ASSERT_TRUE(seen.seen);
  EXPECT_EQ(seen.text, QStringLiteral(" Please Choice a Update File\n"));
  EXPECT_EQ(seen.caption, testing::ProgramTitle());
  EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
  EXPECT_EQ(seen.format, Qt::PlainText);
  EXPECT_EQ(seen.buttonCount, 1);
  // No job started, so both buttons stay enabled.
  EXPECT_TRUE(Button(kUpdate)->isEnabled());
  EXPECT_TRUE(Button(kBrowse)->isEnabled());
}

TEST_F(MainDialogTest, FileErrorWhileLoadingShowsTheStopIconBox) {
  // A Keyboard package whose selected payload would start before the file does.
  job::PackageHeader header;
  const auto& signatures = job::KnownSignatures();
  const auto keyboard = std::find_if(signatures.begin(), signatures.end(), [](const auto& s) {
    return s.deviceType == job::DeviceType::Keyboard;
  });
  std::copy(keyboard->bytes.begin(), keyboard->bytes.end(), header.bytes.begin());
  job::WriteEntry(header, 0, {2, -1000, {}});
  job::WriteEntry(header, 1, {1, 8, {}});
  const std::string package =
      WriteFile("negative.pkg", std::string(header.bytes.begin(), header.bytes.end()) + "0004AABB");
  ChooseWithBrowse(package);
  SeenMessageBox seen;
  auto watch = DismissNextMessageBox(seen);
  Button(kUpdate)->click();
  ASSERT_TRUE(seen.seen);
  EXPECT_EQ(seen.icon, QMessageBox::Critical) << seen.text.toStdString();
  EXPECT_EQ(seen.caption, testing::ProgramTitle());
  // The failed load leaves no package counted as loaded.
  EXPECT_EQ(job::TheUpdateJob().packageLoaded, 0);
  EXPECT_TRUE(Button(kUpdate)->isEnabled());
}

// A job that the worker has finished: the package file open, the port open, the count given.
class ProgressTest : public MainDialogTest {
 protected:
  void SetUp() override {
    MainDialogTest::SetUp();
    // The 2-second pause after success, compressed, and heard of with Update's state at the time.
    platform::Runtime runtime = platform::WithClockScale(1000);
    // Records each pause asked for, with whether Update was enabled at that moment.
    runtime.sleepObserver = [this](platform::Millis ms) {
      pauses_.push_back(std::to_string(ms) + " ms, Update " +
                        (Button(kUpdate)->isEnabled() ? "enabled" : "disabled"));
    };
    platform::InstallRuntime(std::move(runtime));
    job::UpdateJob& job = job::TheUpdateJob();
    // 728 bytes, the same figure the progress range is given below.
    ASSERT_TRUE(job.packageFile.Open(WriteFile("job.pkg", std::string(728, '0')), 0));
    job.packageLoaded = 1;
    // The percentage's denominator: a count of 49 shows "49".
    job.payloadChars = 100;
    job.state = job::JobState::Running;
    port_ = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
    job.portHandle = port_;
    // The dialog as the worker leaves it: range set, both buttons disabled, the progress timer
    // running.
    dialog_.SetProgressRange(728);
    dialog_.EnableUpdateButton(false);
    dialog_.EnableBrowseButton(false);
    dialog_.SetTimer(TIMER_PROGRESS, 1000);
  }
  win::HANDLE port_ = 0;
  std::vector<std::string> pauses_;  // on the UI thread, where the completion runs
};

TEST_F(ProgressTest, TickShowsTheCountAgainstThePayloadCappedAtOneHundred) {
  const struct {
    std::uint32_t count;
    const char* text;
  } cases[] = {{0, "0"}, {49, "49"}, {99, "99"}, {104, "100"}};
  for (const auto& c : cases) {
    // 104 against 100 would be 104 per cent; the label stops at "100" while the bar keeps the raw
    // count.
    job::TheUpdateJob().progressCount = c.count;
    Tick();  // the worker is still in its frame loop: no completion
    EXPECT_EQ(PercentText(), QString(c.text));
    EXPECT_EQ(dialog_.ProgressBar().GetPos(), c.count);
  }
  // Ticks alone never complete the job: the package, the port and the disabled Update all remain.
  EXPECT_EQ(job::TheUpdateJob().packageLoaded, 1);
  EXPECT_EQ(job::TheUpdateJob().portHandle.load(), port_);
  EXPECT_FALSE(Button(kUpdate)->isEnabled());
}

TEST_F(ProgressTest, ScreenReaderHearsThePercentageTheLabelShows) {
  QAccessibleInterface* percent = QAccessible::queryAccessibleInterface(Control(kPercent));
  ASSERT_NE(percent, nullptr);
  for (const std::uint32_t count : {0u, 37u, 100u}) {
    job::TheUpdateJob().progressCount = count;
    Tick();
    EXPECT_EQ(percent->text(QAccessible::Name).toStdString(), PercentText().toStdString()) << count;
  }
  EXPECT_EQ(PercentText(), QStringLiteral("100"));
}

TEST_F(ProgressTest, TickAfterAWorkerFailureShowsZeroAndDoesNotComplete) {
  job::TheUpdateJob().progressCount = 0;
  job::TheUpdateJob().transferEnded = false;
  // A failed worker: back to idle with nothing transferred, so the tick must not complete.
  job::TheUpdateJob().state = job::JobState::Idle;
  Tick();
  EXPECT_EQ(PercentText(), QStringLiteral("0"));
  EXPECT_EQ(qobject_cast<QProgressBar*>(Control(kProgress))->value(), 0);
  EXPECT_EQ(job::TheUpdateJob().packageLoaded, 1);
}

TEST_F(ProgressTest, CompletionWaitsForTheWorkerThenRunsItsStepsInOrder) {
  job::UpdateJob& job = job::TheUpdateJob();
  job.progressCount = 104;
  SeenMessageBox seen;
  auto watch = DismissNextMessageBox(seen, [&] {
    // While the operator reads the message: the bar at the final count, "100", the port closed,
    // the timer stopped, and nothing reset yet.
    EXPECT_EQ(PercentText(), QStringLiteral("100"));
    // The bar keeps the raw count, 104, though the label shows "100".
    EXPECT_EQ(dialog_.ProgressBar().GetPos(), 104u);
    EXPECT_EQ(job.portHandle.load(), 0u);
    EXPECT_EQ(win::WaitForSingleObject(port_, 0), win::WAIT_FAILED);
    EXPECT_FALSE(dialog_.KillTimer(TIMER_PROGRESS));
    EXPECT_EQ(job.packageLoaded, 1);
    EXPECT_FALSE(Button(kUpdate)->isEnabled());
    // Only the success line has been logged while the box is up; "Close File" comes after it.
    EXPECT_EQ(Debug(), std::vector<std::string>{"Done the updrade!!\n"});
    EXPECT_TRUE(pauses_.empty());
  });
  Tick();  // count reached, but the worker has not left its frame loop
  EXPECT_FALSE(seen.seen);
  EXPECT_EQ(job.portHandle.load(), port_);

  // The worker's signal that it has left its frame loop.
  job.transferEnded.store(true, std::memory_order_release);
  Tick();
  ASSERT_TRUE(seen.seen);
  EXPECT_EQ(seen.text, QStringLiteral(" Update Success\n"));
  EXPECT_EQ(seen.caption, testing::ProgramTitle());
  // Once the operator has dismissed the message: 2 s, and only then Update again.
  EXPECT_EQ(pauses_, std::vector<std::string>{"2000 ms, Update disabled"});
  EXPECT_TRUE(Button(kUpdate)->isEnabled());
  EXPECT_TRUE(Button(kBrowse)->isEnabled());
  // Once completion has run, the job is idle again: count 0, label "0", bar at 0, package closed
  // and unloaded.
  EXPECT_EQ(job.state.load(), job::JobState::Idle);
  EXPECT_EQ(job.progressCount.load(), 0u);
  EXPECT_EQ(PercentText(), QStringLiteral("0"));
  EXPECT_EQ(dialog_.ProgressBar().GetPos(), 0u);
  EXPECT_FALSE(job.packageFile.IsOpen());
  EXPECT_EQ(job.packageLoaded, 0);
  // "Close File" is logged after the success line, once the pause is over.
  EXPECT_EQ(Debug(), (std::vector<std::string>{"Done the updrade!!\n", "Close File"}));
}

TEST_F(ProgressTest, EmptyImageShowsOneHundredAndCompletesOnceTheWorkerIsBack) {
  job::UpdateJob& job = job::TheUpdateJob();
  // With no payload the label shows "100" whatever the count, with no division by zero.
  job.payloadChars = 0;
  job.progressCount = 4;
  Tick();
  EXPECT_EQ(PercentText(), QStringLiteral("100"));
  // Still loaded: transferEnded is false, so this tick does not complete.
  EXPECT_EQ(job.packageLoaded, 1);
  job.transferEnded = true;
  SeenMessageBox seen;
  auto watch = DismissNextMessageBox(seen);
  Tick();
  EXPECT_EQ(seen.text, QStringLiteral(" Update Success\n"));
  EXPECT_EQ(job.packageLoaded, 0);
}

TEST_F(MainDialogTest, WorkerCallsReachTheDialogUntilItsWindowIsGone) {
  // The surface the worker thread calls into.
  WorkerSurface& surface = parts_.dialog.workerSurface;
  std::atomic<bool> returned{false};
  SeenMessageBox seen;
  auto watch = DismissNextMessageBox(seen, [&] { EXPECT_FALSE(returned.load()); });
  std::thread worker([&] {
    // The call blocks the worker until the box has been dismissed on the UI thread.
    surface.ShowOperatorMessage(job::kMsgNoRespond);
    surface.EnableUpdateButton(false);
    returned = true;
  });
  QTRY_VERIFY(returned.load());
  worker.join();
  EXPECT_EQ(seen.text, QStringLiteral(" No Respond\n Please Retry Again"));
  EXPECT_FALSE(Button(kUpdate)->isEnabled());

  // Once the window is gone, worker calls must return without showing anything.
  dialog_.DestroyWindow();
  SeenMessageBox after;
  auto none = DismissNextMessageBox(after);
  std::thread late([&] { surface.ShowOperatorMessage(job::kMsgOpenComFailed); });
  late.join();  // returns at once, showing nothing
  QTest::qWait(20);
  EXPECT_FALSE(after.seen);
}

TEST(MainDialogStart, FailureToStartTheWorkerIsReportedAndUpdateStaysDisabled) {
  // Parts whose worker fails to start.
  testing::PartsWithoutWorker parts(/*workerStarts=*/false);
  CUpdaterDialog dialog(parts.dialog);
  SeenMessageBox seen;
  auto watch = DismissNextMessageBox(seen);
  // The failure box comes up during Create itself.
  ASSERT_TRUE(dialog.Create());
  EXPECT_EQ(seen.text, QString(kMsgServiceFailed));
  EXPECT_FALSE(ControlWidget(dialog, kUpdate)->isEnabled());
  EXPECT_TRUE(ControlWidget(dialog, kBrowse)->isEnabled());
}

}  // namespace
}  // namespace ui
