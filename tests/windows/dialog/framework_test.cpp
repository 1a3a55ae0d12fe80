// The Windows body of the dialog framework in this process, with real windows (under Wine with a
// display): calls from another thread run on the UI thread and hold their caller, through any
// message loop; once the window is gone they are let go unrun; a file-layer error thrown by a
// handler shows the stop-icon box. The test program carries the updater's resources.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/file.h"
#include "platform/framework/dialog.h"
#include "platform/framework/ui_call_gate.h"
#include "platform/framework/win_app.h"
#include "ui/resources.h"

// the system's headers come with it, after every other include:
// clang-format off
#include "tests/windows/dialog/technician.h"
// clang-format on

#undef MessageBox  // the framework's member, which the system's headers make a macro

namespace {

using namespace std::chrono_literals;
using wintest::Millis;

constexpr Millis kLimit = 15s;

// Runs the UI thread's messages until `condition` holds or `limit` passes.
bool PumpUntil(const std::function<bool()>& condition, Millis limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The About box's template, shown without a modal loop of its own.
class ProbeDialog : public framework::CDialog {
 public:
  ProbeDialog() : CDialog(ui::AboutDialogTemplate()) {}
  HWND Window() const { return reinterpret_cast<HWND>(GetSafeHwnd()); }
  std::function<void()> onOk;

 protected:
  bool OnWndMsg(const framework::Message& message, framework::LRESULT& result) override;

 private:
  void OnOkClicked() { onOk(); }
  static const framework::MessageMapEntry<ProbeDialog> kMap[];
};

const framework::MessageMapEntry<ProbeDialog> ProbeDialog::kMap[] = {
    framework::OnBnClicked(IDOK, &ProbeDialog::OnOkClicked),
};

bool ProbeDialog::OnWndMsg(const framework::Message& message, framework::LRESULT& result) {
  return framework::DispatchMessageMap<ProbeDialog>(*this, kMap, message, result);
}

// On a thread of its own: the next message box over `owner`, read while it is shown, then OK.
class BoxWatcher {
 public:
  BoxWatcher(DWORD processId, HWND owner, std::function<void()> whileShown = {})
      : thread_([=, this] {
          HWND box = nullptr;
          wintest::WaitUntil(
              [&] {
                const auto owned = wintest::OwnedWindowsOf(processId, owner);
                box = owned.empty() ? nullptr : owned.front();
                return box != nullptr;
              },
              kLimit);
          if (box == nullptr) return;
          seen = wintest::ReadMessageBox(box);
          if (whileShown) whileShown();
          PostMessageW(box, WM_COMMAND, IDOK, 0);
        }) {}
  ~BoxWatcher() { thread_.join(); }
  wintest::MessageBoxSeen seen;

 private:
  std::thread thread_;
};

class FrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dialog_.Create()); }
  ProbeDialog dialog_;
};

TEST_F(FrameworkTest, CallFromAnotherThreadRunsOnTheUiThreadAndHoldsTheCaller) {
  framework::UiCallGate gate;
  gate.Open(dialog_.GetSafeHwnd());
  const DWORD uiThread = GetCurrentThreadId();
  std::atomic<DWORD> ranOn{0};
  std::atomic<bool> returned{false};
  std::atomic<bool> heldWhileShown{false};
  BoxWatcher watcher(GetCurrentProcessId(), dialog_.Window(),
                     [&] { heldWhileShown = !returned.load(); });
  std::thread caller([&] {
    EXPECT_TRUE(gate.Run([&] {
      ranOn = GetCurrentThreadId();
      dialog_.MessageBox("from the worker");
    }));
    returned = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return returned.load(); }, kLimit));
  caller.join();
  EXPECT_EQ(ranOn.load(), uiThread);
  EXPECT_TRUE(heldWhileShown.load());
  EXPECT_EQ(watcher.seen.text, L"from the worker");
  EXPECT_EQ(watcher.seen.caption, wintest::Widen(framework::ExecutableTitle()));
  EXPECT_EQ(watcher.seen.owner, dialog_.Window());
  EXPECT_FALSE(watcher.seen.icon);
}

TEST_F(FrameworkTest, CallsWaitingWhenTheWindowGoesAreLetGoUnrun) {
  framework::UiCallGate gate;
  gate.Open(dialog_.GetSafeHwnd());
  std::atomic<bool> ran{false};
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    EXPECT_FALSE(gate.Run([&] { ran = true; }));
    returned = true;
  });
  // The UI thread reads no message meanwhile: the call waits for its turn until the window goes.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned.load());
  dialog_.DestroyWindow();
  caller.join();
  EXPECT_FALSE(ran.load());
  EXPECT_FALSE(gate.Run([&] { ran = true; }));  // and later calls return at once
  EXPECT_FALSE(ran.load());
}

TEST_F(FrameworkTest, FileErrorThrownByAHandlerShowsTheStopIconBox) {
  dialog_.onOk = [] { throw platform::CFileException(EIO, "C:\\packages\\probe.pkg"); };
  BoxWatcher watcher(GetCurrentProcessId(), dialog_.Window());
  SendMessageW(GetDlgItem(dialog_.Window(), IDOK), BM_CLICK, 0, 0);
  EXPECT_NE(watcher.seen.window, nullptr);
  EXPECT_EQ(watcher.seen.caption, wintest::Widen(framework::ExecutableTitle()));
  EXPECT_NE(watcher.seen.text.find(L"probe.pkg"), std::wstring::npos);
  EXPECT_TRUE(watcher.seen.icon);
  EXPECT_TRUE(IsWindowVisible(dialog_.Window()));  // the handler ended, the dialog goes on
}

}  // namespace
