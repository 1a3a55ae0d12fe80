// The real ovrin-update.exe, operated from this second program as a technician operates it, under
// Wine inside scripts/wine/guard (with a display). The cases that need a port run through
// scripts/wine/com-case: the Linux simulator on a pseudo-terminal behind Wine's COM<n>, or COM<n>
// leading nowhere. Pictures of each window go to the build's screenshots folder.
//
// Where Wine answers otherwise than Windows, the case says so where it accepts Wine's answer.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/frames.h"
#include "tests/windows/com_case.h"
#include "tools/pkg/package_maker.h"
#include "ui/resource.h"

// the system's headers come with it, after every other include:
// clang-format off
#include "tests/windows/dialog/technician.h"
// clang-format on

namespace {

using namespace std::chrono_literals;
using wintest::Millis;

const std::wstring kMainTitle = L"Ovrin Controller Firmware Update AP V1.0.0.7";
const std::wstring kAboutTitle = L"About Ovrin Controller Firmware Update AP";
const std::wstring kProgramTitle = L"ovrin-update";  // the executable's name without extension
const std::wstring kDialogFace = L"新細明體";
constexpr Millis kWindowLimit = 15s;  // a window shows within this
constexpr Millis kWorkerLimit = 60s;  // the worker's answer comes within this (No Respond: 36 s)
constexpr int kMainPoints = 10;
constexpr int kAboutPoints = 9;

// `count` frames of 250 bytes: about 2.6 s on a paced 57600 bit/s line, so that the progress
// shows on more than one tick.
testsupport::Bytes Image(int count) {
  std::vector<testsupport::Bytes> frames;
  for (int i = 0; i < count; ++i) {
    frames.push_back(testsupport::MakeFrame(250, static_cast<std::uint8_t>(i + 1)));
  }
  return testsupport::Join(frames);
}

class UpdaterDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(OVRIN_UPDATER_PATH); }

  void Start(const std::wstring& program) {
    updater_ = std::make_unique<wintest::Updater>(program);
    ASSERT_TRUE(updater_->Started());
    dialog_ = updater_->WaitForWindow(kMainTitle, nullptr, kWindowLimit);
    ASSERT_NE(dialog_, nullptr) << "the main dialog never showed";
  }

  HWND Item(int id) const { return GetDlgItem(dialog_, id); }
  bool Enabled(int id) const { return IsWindowEnabled(Item(id)) != FALSE; }
  // The button's click, as the button reports it to the dialog.
  void Click(int id) const {
    PostMessageW(dialog_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(Item(id)));
  }

  // The next message box of the updater over its dialog, as the operator reads it.
  wintest::MessageBoxSeen WaitForMessageBox(Millis limit) const {
    const HWND box = updater_->WaitForWindow(kProgramTitle, dialog_, limit);
    return box != nullptr ? wintest::ReadMessageBox(box) : wintest::MessageBoxSeen{};
  }

  // OK on the box; true once the box is gone.
  bool Dismiss(const wintest::MessageBoxSeen& box) const {
    PostMessageW(box.window, WM_COMMAND, IDOK, 0);
    return wintest::WaitUntil([&] { return !IsWindow(box.window); }, kWindowLimit);
  }

  // A message box with `text`, answered; its other properties checked as every operator message's.
  void ExpectOperatorMessage(const std::wstring& text, Millis limit) const {
    const wintest::MessageBoxSeen box = WaitForMessageBox(limit);
    ASSERT_NE(box.window, nullptr) << "no message box; expected " << wintest::Narrow(text);
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.caption, kProgramTitle);
    EXPECT_EQ(box.owner, dialog_);
    EXPECT_EQ(box.buttons, 1);
    EXPECT_FALSE(box.icon);
    EXPECT_TRUE(Dismiss(box));
  }

  // Browse, and the file typed into the open-file dialog's name box.
  void ChooseWithBrowse(const std::wstring& path) const {
    Click(ui::IDC_BROWSE);
    HWND files = nullptr;
    ASSERT_TRUE(wintest::WaitUntil(
        [&] {
          for (HWND window : updater_->OwnedWindows(dialog_)) {
            if (!wintest::DescendantsOf(window, L"Edit").empty()) files = window;
          }
          return files != nullptr;
        },
        kWindowLimit))
        << "no open-file dialog";
    const HWND name = wintest::DescendantsOf(files, L"Edit").front();
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    PostMessageW(files, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(wintest::WaitUntil([&] { return wintest::TextOf(Item(ui::IDC_FILE_PATH)) == path; },
                                   kWindowLimit))
        << "the path box reads " << wintest::Narrow(wintest::TextOf(Item(ui::IDC_FILE_PATH)));
  }

  void SelectPort(int com) const {
    SendMessageW(Item(ui::IDC_COM_PORT), CB_SETCURSEL, static_cast<WPARAM>(com - 1), 0);
  }

  // A Keyboard package of `frames` frames in the case's folder `folder` (made), whose image the
  // device must end with (the case's image.bin); its path.
  std::wstring WritePackage(int frames, const std::string& folder = "") {
    image_ = Image(frames);
    pkg::MakeOptions options;
    options.kind = pkg::FindPackageKind("keyboard");
    const std::string bytes = pkg::BuildPackage(options, image_);
    EXPECT_TRUE(wintest::WriteCaseFile("image.bin", image_));
    std::filesystem::path path(wintest::Widen(wintest::CaseFolder()));
    if (!folder.empty()) path /= wintest::Widen(folder);
    std::filesystem::create_directories(path);
    path /= L"update.pkg";
    std::FILE* out = _wfopen(path.c_str(), L"wb");
    EXPECT_NE(out, nullptr);
    if (out != nullptr) {
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      std::fclose(out);
    }
    return path.wstring();
  }

  // The system menu: Move and Close, then a separator and the About item. Wine gives no
  // process the system menu of another's window (GetSystemMenu answers NULL, where Windows gives
  // the menu): there the menu is opened as Alt+Space opens it, and its picture kept instead.
  void ExpectSystemMenuEndsWithTheAboutItem() const {
    const std::vector<wintest::MenuItemSeen> menu = wintest::SystemMenuOf(dialog_);
    if (menu.empty() && wintest::RunningUnderWine()) {
      PostMessageW(dialog_, WM_SYSCOMMAND, SC_KEYMENU, VK_SPACE);
      HWND popup = nullptr;
      EXPECT_TRUE(wintest::WaitUntil(
          [&] {
            for (HWND window : updater_->OwnedWindows(dialog_)) {
              if (wintest::ClassOf(window) == L"#32768") popup = window;
            }
            return popup != nullptr;
          },
          kWindowLimit))
          << "Alt+Space opened no menu";
      if (popup == nullptr) return;
      EXPECT_TRUE(wintest::SaveScreenshot(popup, "system-menu"));
      PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 1);
      PostMessageW(dialog_, WM_KEYDOWN, VK_ESCAPE, 1);  // the menu bar's mode, if it is left in it
      EXPECT_TRUE(wintest::WaitUntil([&] { return !IsWindowVisible(popup); }, kWindowLimit));
      return;
    }
    ASSERT_GE(menu.size(), 4u);
    const auto has = [&](UINT command) {
      return std::any_of(menu.begin(), menu.end(),
                         [&](const auto& item) { return item.id == command; });
    };
    EXPECT_TRUE(has(SC_MOVE));
    EXPECT_TRUE(has(SC_CLOSE));
    EXPECT_TRUE(menu[menu.size() - 2].separator);
    EXPECT_EQ(menu.back().id, ui::ID_SYS_ABOUT);
    EXPECT_EQ(menu.back().text, L"About Mirelton(&A)...");
  }

  LRESULT Progress() const { return SendMessageW(Item(ui::IDC_PROGRESS), PBM_GETPOS, 0, 0); }
  std::wstring Percent() const { return wintest::TextOf(Item(ui::IDC_PERCENT)); }

  // The frames the simulator accepted in the latest transfer, length bytes included.
  std::uintmax_t BytesReceived() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(
        std::filesystem::path(wintest::Widen(wintest::CaseFolder())) / L"received.bin", error);
    return error ? 0 : size;
  }

  std::unique_ptr<wintest::Updater> updater_;
  HWND dialog_ = nullptr;
  testsupport::Bytes image_;
  const int com_ = wintest::CaseCom();
};

TEST_F(UpdaterDialogTest, OpensCentredWithItsIconSixteenPortsNoneChosenAndTheAboutItem) {
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const RECT place = wintest::ScreenRectOf(dialog_);
  EXPECT_NEAR((place.left + place.right) / 2, (work.left + work.right) / 2, 1);
  EXPECT_NEAR((place.top + place.bottom) / 2, (work.top + work.bottom) / 2, 1);
  // Wine answers WM_GETICON from another process with a failure (SendMessageTimeout fails, no
  // error), where Windows gives the icon; under Wine the icon is seen in the pictures instead.
  for (const WPARAM size : {ICON_BIG, ICON_SMALL}) {
    DWORD_PTR icon = 0;
    const bool answered =
        SendMessageTimeoutW(dialog_, WM_GETICON, size, 0, SMTO_ABORTIFHUNG, 5000, &icon) != 0;
    if (answered || !wintest::RunningUnderWine()) {
      EXPECT_NE(icon, 0u) << "icon " << size;
    }
  }

  const HWND ports = Item(ui::IDC_COM_PORT);
  ASSERT_EQ(SendMessageW(ports, CB_GETCOUNT, 0, 0), 16);
  for (int i = 0; i < 16; ++i) {
    wchar_t item[16] = {};
    SendMessageW(ports, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
    wchar_t expected[16] = {};
    swprintf(expected, 16, L"COM%02d", i + 1);
    EXPECT_STREQ(item, expected);
  }
  EXPECT_EQ(SendMessageW(ports, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(Percent(), L"0");

  ExpectSystemMenuEndsWithTheAboutItem();
  EXPECT_EQ(wintest::StaticTextProblems(dialog_, kDialogFace, kMainPoints),
            std::vector<std::string>{});
  EXPECT_TRUE(wintest::SaveScreenshot(dialog_, "main-dialog"));
}

TEST_F(UpdaterDialogTest, UpdateWithoutAFileAsksForOneInABoxOwnedByTheDialog) {
  SendMessageW(Item(ui::IDC_FILE_PATH), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"C:\\typed.pkg"));
  Click(ui::IDC_UPDATE);
  const wintest::MessageBoxSeen box = WaitForMessageBox(kWindowLimit);
  ASSERT_NE(box.window, nullptr);
  EXPECT_EQ(box.text, L" Please Choice a Update File\n");
  EXPECT_EQ(box.caption, kProgramTitle);
  EXPECT_EQ(box.owner, dialog_);
  EXPECT_EQ(box.buttons, 1);
  EXPECT_FALSE(box.icon);
  EXPECT_FALSE(IsWindowEnabled(dialog_));  // the box holds the dialog
  EXPECT_TRUE(wintest::SaveScreenshot(box.window, "message-box"));
  ASSERT_TRUE(Dismiss(box));
  EXPECT_TRUE(IsWindowEnabled(dialog_));
  EXPECT_TRUE(Enabled(ui::IDC_UPDATE));
  EXPECT_TRUE(Enabled(ui::IDC_BROWSE));
}

// The program under another name: its boxes carry that name. The port leads nowhere.
TEST_F(UpdaterDialogTest, PortWithNoDeviceGivesTheOpenFailureFromTheWorker) {
  ASSERT_GT(com_, 0) << "run through scripts/wine/com-case";
  const std::filesystem::path renamed =
      std::filesystem::path(wintest::Widen(wintest::CaseFolder())) / L"Tool.exe";
  ASSERT_TRUE(CopyFileW(OVRIN_UPDATER_PATH, renamed.c_str(), FALSE));
  updater_.reset();
  Start(renamed.wstring());

  ChooseWithBrowse(WritePackage(4));
  SelectPort(com_);
  Click(ui::IDC_UPDATE);
  const wintest::MessageBoxSeen box = WaitForMessageBox(0ms);
  EXPECT_EQ(box.window, nullptr) << "no box carries the old name";
  const HWND failure = updater_->WaitForWindow(L"Tool", dialog_, kWorkerLimit);
  ASSERT_NE(failure, nullptr);
  const wintest::MessageBoxSeen seen = wintest::ReadMessageBox(failure);
  EXPECT_EQ(seen.text, L" Open COM Failed\n Please Retry Again");
  EXPECT_EQ(seen.owner, dialog_);
  ASSERT_TRUE(Dismiss(seen));
  // Only Update comes back; the package stays loaded.
  EXPECT_TRUE(wintest::WaitUntil([&] { return Enabled(ui::IDC_UPDATE); }, kWindowLimit));
  EXPECT_FALSE(Enabled(ui::IDC_BROWSE));
}

// The package lies in a folder whose name is not ASCII: the path goes through wide calls.
TEST_F(UpdaterDialogTest, WholeUpdateReachesTheDeviceByteForByteWithProgressEachSecond) {
  ASSERT_GT(com_, 0) << "run through scripts/wine/com-case";
  ChooseWithBrowse(WritePackage(60, "固件"));
  SelectPort(com_);
  Click(ui::IDC_UPDATE);
  EXPECT_TRUE(wintest::WaitUntil([&] { return !Enabled(ui::IDC_UPDATE); }, kWindowLimit));
  EXPECT_FALSE(Enabled(ui::IDC_BROWSE));
  const LRESULT total = static_cast<LRESULT>(2 * image_.size() + 4);
  EXPECT_TRUE(
      wintest::WaitUntil([&] { return Progress() > 0 && Progress() < total; }, kWorkerLimit))
      << "no progress shown part of the way";
  EXPECT_TRUE(
      wintest::WaitUntil([&] { return Percent() != L"0" && Percent() != L"100"; }, kWorkerLimit));

  const wintest::MessageBoxSeen box = WaitForMessageBox(kWorkerLimit);
  ASSERT_NE(box.window, nullptr) << "no success";
  EXPECT_EQ(box.text, L" Update Success\n");
  EXPECT_EQ(box.caption, kProgramTitle);
  EXPECT_EQ(box.owner, dialog_);
  // While it is shown: the bar at the final count, "100", grown to the left and whole.
  EXPECT_EQ(Progress(), total);
  EXPECT_EQ(Percent(), L"100");
  EXPECT_EQ(wintest::StaticTextProblems(dialog_, kDialogFace, kMainPoints),
            std::vector<std::string>{});
  EXPECT_TRUE(wintest::SaveScreenshot(dialog_, "main-dialog-100"));  // with the box over it
  ASSERT_TRUE(Dismiss(box));
  // The opening condition again, after the 2 s pause; the worker enables the two buttons one
  // after the other.
  EXPECT_TRUE(wintest::WaitUntil([&] { return Enabled(ui::IDC_UPDATE) && Enabled(ui::IDC_BROWSE); },
                                 kWindowLimit));
  EXPECT_EQ(Percent(), L"0");
  EXPECT_EQ(Progress(), 0);
}

// The device answers nothing in the first transfer: six empty periods, then the failure; the
// retry with the same package (Browse stays disabled) delivers the image.
TEST_F(UpdaterDialogTest, NoRespondThenARetryThatSucceeds) {
  ASSERT_GT(com_, 0) << "run through scripts/wine/com-case";
  ChooseWithBrowse(WritePackage(8));
  SelectPort(com_);
  Click(ui::IDC_UPDATE);
  ExpectOperatorMessage(L" No Respond\n Please Retry Again", kWorkerLimit);
  EXPECT_TRUE(wintest::WaitUntil([&] { return Enabled(ui::IDC_UPDATE); }, kWindowLimit));
  EXPECT_FALSE(Enabled(ui::IDC_BROWSE));

  Click(ui::IDC_UPDATE);
  ExpectOperatorMessage(L" Update Success\n", kWorkerLimit);
}

// The close box while frames go out: the port is closed, the process ends at once, and the
// device receives nothing more.
TEST_F(UpdaterDialogTest, CloseDuringTheTransferEndsTheProgramAndTheFrames) {
  ASSERT_GT(com_, 0) << "run through scripts/wine/com-case";
  ChooseWithBrowse(WritePackage(120));
  SelectPort(com_);
  Click(ui::IDC_UPDATE);
  ASSERT_TRUE(wintest::WaitUntil([&] { return BytesReceived() > 0; }, kWorkerLimit))
      << "the transfer never started";
  PostMessageW(dialog_, WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_TRUE(updater_->Ended(5s)) << "the program went on after its dialog was closed";
  const std::uintmax_t atEnd = BytesReceived();
  // What was already on the line arrives; nothing is sent after that.
  std::uintmax_t settled = atEnd;
  wintest::WaitUntil(
      [&] {
        const std::uintmax_t now = BytesReceived();
        const bool still = now == settled;
        settled = now;
        return still;
      },
      5s);
  std::this_thread::sleep_for(1500ms);  // longer than a frame's time on the line and its reply
  EXPECT_EQ(BytesReceived(), settled);
  EXPECT_LT(settled, image_.size()) << "the transfer ran to its end";
}

TEST_F(UpdaterDialogTest, AboutBoxFromTheSystemMenuCentredOverTheDialogFreshEachTime) {
  for (const int ending : {IDOK, IDCANCEL}) {
    SCOPED_TRACE(ending == IDOK ? "ended by OK" : "ended by Cancel");
    PostMessageW(dialog_, WM_SYSCOMMAND, ui::ID_SYS_ABOUT, 0);
    const HWND about = updater_->WaitForWindow(kAboutTitle, dialog_, kWindowLimit);
    ASSERT_NE(about, nullptr);
    EXPECT_FALSE(IsWindowEnabled(dialog_));
    const RECT over = wintest::ScreenRectOf(dialog_);
    const RECT place = wintest::ScreenRectOf(about);
    EXPECT_NEAR((place.left + place.right) / 2, (over.left + over.right) / 2, 1);
    EXPECT_NEAR((place.top + place.bottom) / 2, (over.top + over.bottom) / 2, 1);
    EXPECT_EQ(SendMessageW(about, DM_GETDEFID, 0, 0), MAKELRESULT(IDOK, DC_HASDEFID));
    EXPECT_EQ(wintest::StaticTextProblems(about, kDialogFace, kAboutPoints),
              std::vector<std::string>{});
    if (ending == IDOK) {
      EXPECT_TRUE(wintest::SaveScreenshot(about, "about-box"));
    }
    PostMessageW(about, WM_COMMAND, static_cast<WPARAM>(ending), 0);
    EXPECT_TRUE(wintest::WaitUntil([&] { return !IsWindow(about); }, kWindowLimit));
    EXPECT_TRUE(IsWindowEnabled(dialog_));
  }
}

// The keys reach the dialog manager as they would from the keyboard, in the dialog's own loop;
// the focus is on the path box, where it is at start.
TEST_F(UpdaterDialogTest, EnterAndEscapeInThePathBoxEndTheProgram) {
  for (const WPARAM key : {VK_RETURN, VK_ESCAPE}) {
    SCOPED_TRACE(key == VK_RETURN ? "Enter" : "Escape");
    if (key != VK_RETURN) Start(OVRIN_UPDATER_PATH);
    PostMessageW(Item(ui::IDC_FILE_PATH), WM_KEYDOWN, key, 1);
    EXPECT_TRUE(updater_->Ended(kWindowLimit));
  }
}

}  // namespace
