// ovrin-flash --watch on a station laid out under a temporary root (its /sys describes the USB
// adapters, its /dev holds their nodes as links to simulated devices): only what is selected is
// updated, as it is plugged in, again after a swap, and once per device whatever its names.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "tests/comports/fake_system.h"
#include "tests/flash/flash_run.h"
#include "tests/flash/screen.h"
#include "tests/support/package_fixture.h"

namespace flashtest {
namespace {

using comports::testing::AdapterSpec;
using testsupport::DevsimChild;
namespace fs = std::filesystem;

class FlashWatchTest : public ::testing::Test {
 protected:
  // The adapter's sysfs entries; its node appears only when a device is plugged in.
  void Describe(const AdapterSpec& adapter) {
    system_.Plug(adapter);
    fs::remove(system_.Paths().Dev() / adapter.node);
  }
  // A device whose port appears as `link` (under the root's /dev).
  std::unique_ptr<DevsimChild> Plug(const std::string& link, const std::string& name,
                                    std::vector<std::string> switches = {}) {
    switches.insert(switches.end(), {"--link", Dev(link), "--image-out", Image(name)});
    return std::make_unique<DevsimChild>(switches);
  }
  std::string Dev(const std::string& name) const { return (system_.Paths().Dev() / name).string(); }
  std::string Image(const std::string& name) const { return folder_.PathOf(name + ".img"); }
  std::string Package() const { return WritePackage(folder_.PathOf(""), "kestrane", image_); }
  std::vector<std::string> Watch(std::vector<std::string> what) const {
    std::vector<std::string> args{"--root", system_.Root().string()};
    for (const std::string& item : what) args.insert(args.end(), {"--watch", item});
    args.push_back(Package());
    return args;
  }

  comports::testing::FakeSystem system_;
  testsupport::TempDir folder_;
  const testsupport::Bytes image_ = FramesImage(8, 64);
};

// Three ways to say what to watch, and for each a device that is not meant: those never hear a
// byte, their line speed untouched.
TEST_F(FlashWatchTest, OnlyWhatIsSelectedIsUpdated) {
  Describe({.node = "ttyUSB0"});
  Describe({.node = "ttyACM5",
            .serial = "",
            .port = "1-2",
            .vendorId = "2341",
            .productId = "0043",
            .maker = "Arduino",
            .product = "Uno"});
  const std::string byPath = "serial/by-path/pci-0000:00:14.0-usb-0:2.";
  FlashRun run(Watch({"0403:6001", "COM3-COM4", "/dev/" + byPath + "*-port0"}));
  ASSERT_FALSE(run.WaitForEvent(Named("watching")).is_null()) << run.Errors();

  fs::create_directories(system_.Paths().Dev() / "serial/by-path");
  auto byId = Plug("ttyUSB0", "by-id");
  auto byCom = Plug("com3", "by-com");
  auto inHub = Plug(byPath + "1:1.0-port0", "in-hub");
  auto arduino = Plug("ttyACM5", "arduino");
  auto otherCom = Plug("com7", "other-com");
  auto otherHub = Plug("serial/by-path/pci-0000:00:14.0-usb-0:1.4:1.0-port0", "other-hub");
  for (const std::string& port :
       {Dev("ttyUSB0"), std::string("COM3"), Dev(byPath + "1:1.0-port0")}) {
    ASSERT_EQ(run.WaitForEvent(Named("end", port))["verdict"], "done") << port << run.Errors();
  }
  const Json start = run.EventsOf(Dev("ttyUSB0"), "start").at(0);
  EXPECT_EQ(start["adapter"]["vendor"], "0403");
  EXPECT_EQ(start["adapter"]["serial"], "A50285BI");
  for (const char* name : {"by-id", "by-com", "in-hub"}) {
    EXPECT_EQ(testsupport::ReadFile(Image(name)), image_) << name;
  }
  run.Signal(SIGINT);
  ASSERT_EQ(run.WaitForExit(), 0) << run.Errors() << run.Events().back();
  EXPECT_EQ(run.Events().back()["ports"].size(), 3u);
  for (auto* untouched : {arduino.get(), otherCom.get(), otherHub.get()}) {
    EXPECT_EQ(FreshLog(*untouched).find("speed from="), std::string::npos) << FreshLog(*untouched);
  }
}

// The moment the display says done is when an operator swaps the device on that port: the next
// device is updated too, not taken for the one before.
TEST_F(FlashWatchTest, ADeviceSwappedInRightAfterTheLastOneIsDoneIsUpdated) {
  Describe({.node = "ttyUSB0"});
  FlashRun run(Watch({"0403:6001"}));
  ASSERT_FALSE(run.WaitForEvent(Named("watching")).is_null()) << run.Errors();
  const std::string node = Dev("ttyUSB0");
  DevsimChild device({"--image-out", Image("device")});
  fs::create_symlink(device.PortPath(), node);
  const std::string lastFrame = "index=" + std::to_string(7) + " ";
  ASSERT_NE(device.WaitForLog(lastFrame, 0, 30'000), std::string::npos);
  // Unplugged and the next one plugged into the same port (the simulator plays both).
  fs::remove(node);
  fs::create_symlink(device.PortPath(), node);
  ASSERT_FALSE(run.WaitForEvent(
                      [&](const Json& e) {
                        return Named("end", node)(e) && run.EventsOf(node, "end").size() == 2;
                      },
                      20'000)
                   .is_null())
      << "the second device was not updated";
  EXPECT_EQ(run.EndOf(node)["verdict"], "done");
  run.Signal(SIGINT);
  ASSERT_EQ(run.WaitForExit(), 0) << run.Errors();
}

// udev makes ttyUSB0 and then the com<n> link to it: one update, and an event that says why the
// second name is not updated too.
TEST_F(FlashWatchTest, AnAdapterThatAppearsUnderTwoNamesIsUpdatedOnce) {
  Describe({.node = "ttyUSB0"});
  FlashRun run(Watch({"0403:6001", "COM3"}));
  ASSERT_FALSE(run.WaitForEvent(Named("watching")).is_null()) << run.Errors();
  auto device = Plug("ttyUSB0", "device", {"--pace"});
  ASSERT_FALSE(run.WaitForEvent(Named("frame", Dev("ttyUSB0"))).is_null());
  fs::create_symlink("ttyUSB0", Dev("com3"));
  const Json skipped = run.WaitForEvent(Named("skipped", "COM3"));
  ASSERT_FALSE(skipped.is_null()) << run.Errors();
  EXPECT_EQ(skipped["reason"], "same-device");
  EXPECT_EQ(skipped["other"], Dev("ttyUSB0"));
  ASSERT_EQ(run.WaitForEvent(Named("end", Dev("ttyUSB0")))["verdict"], "done");
  run.Signal(SIGINT);
  ASSERT_EQ(run.WaitForExit(), 0) << run.Errors();
  EXPECT_TRUE(run.EventsOf("COM3", "start").empty());
}

// A station runs for a shift: on its terminal a device that is done leaves the live lines, and
// the summary line counts it.
TEST_F(FlashWatchTest, FinishedDevicesLeaveTheLiveDisplay) {
  Describe({.node = "ttyUSB0"});
  std::vector<std::string> args = Watch({"0403:6001"});
  args.insert(args.begin(), OVRIN_FLASH_PATH);
  TerminalRun run(args, 80, 24);
  ASSERT_TRUE(run.WaitFor([](const std::string& s) { return s.find("watching") != s.npos; }));
  auto device = Plug("ttyUSB0", "device");
  ASSERT_TRUE(run.WaitFor([](const std::string& s) { return s.find("1 done") != s.npos; }))
      << run.Written();
  Screen screen(80, 24);
  screen.Feed(run.Written());
  for (const std::string& row : screen.Rows()) {
    EXPECT_EQ(row.find("ttyUSB0"), std::string::npos) << row;
  }
  run.Signal(SIGINT);
  int status = -1;
  run.WaitForEnd(status);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace flashtest
