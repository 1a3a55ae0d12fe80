// ovrin-flash --watch: every adapter that appears in the folder is updated, again after a
// replug, until Ctrl+C.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/flash/flash_run.h"
#include "tests/support/package_fixture.h"
#include "tests/support/temp_dir.h"

namespace flashtest {
namespace {

using testsupport::DevsimChild;

TEST(FlashWatchTest, UpdatesEachAdapterAsItIsPluggedInAndAgainAfterAReplug) {
  testsupport::TempDir folder;
  const testsupport::Bytes image = FramesImage(8, 64);
  const std::string hub = folder.PathOf("dev");
  std::filesystem::create_directory(hub);
  FlashRun run({"--watch", "--watch-dir", hub, WritePackage(folder.PathOf(""), "keyboard", image)});
  ASSERT_EQ(run.WaitForEvent(Named("watching"))["folder"], hub) << run.Errors();
  // Nothing to update yet: a file that is no adapter, and no device.
  std::ofstream(hub + "/ttyS0") << "";

  const std::string usb = hub + "/ttyUSB0";
  const std::string acm = hub + "/ttyACM3";
  auto plug = [&](const std::string& link, const std::string& imageOut) {
    return std::make_unique<DevsimChild>(
        std::vector<std::string>{"--link", link, "--image-out", folder.PathOf(imageOut)});
  };
  auto first = plug(usb, "usb-1.img");
  auto second = plug(acm, "acm.img");
  for (const std::string& port : {usb, acm}) {
    ASSERT_EQ(run.WaitForEvent(Named("end", port))["verdict"], "done") << run.Errors();
  }
  EXPECT_EQ(testsupport::ReadFile(folder.PathOf("usb-1.img")), image);
  EXPECT_EQ(testsupport::ReadFile(folder.PathOf("acm.img")), image);

  // Unplugged, and a device plugged in on the same name.
  first.reset();
  auto replugged = plug(usb, "usb-2.img");
  ASSERT_FALSE(run.WaitForEvent([&](const Json& e) {
                    return Named("end", usb)(e) && run.EventsOf(usb, "end").size() == 2;
                  })
                   .is_null());
  EXPECT_EQ(run.EndOf(usb)["verdict"], "done");
  EXPECT_EQ(testsupport::ReadFile(folder.PathOf("usb-2.img")), image);

  run.Signal(SIGINT);
  ASSERT_EQ(run.WaitForExit(), 0) << run.Errors();
  EXPECT_EQ(run.Events().back()["ports"].size(), 3u);
  EXPECT_TRUE(run.EventsOf(hub + "/ttyS0", "start").empty());
}

}  // namespace
}  // namespace flashtest
