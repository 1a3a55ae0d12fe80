// A machine in a temporary folder for ovrin-comports: sysfs entries of USB serial adapters as the
// kernel lays them out, their nodes in dev/, var/lib for the table, and udev's control socket in
// run/ (udev is running). Real files, no privileges.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"
#include "tools/comports/system_paths.h"

namespace comports::testing {

struct AdapterSpec {
  std::string node = "ttyUSB0";
  std::string serial = "A50285BI";
  std::string port = "1-1";
  std::string interface = "00";
  std::string portNumber = "0";  // a multi-port adapter's port within its interface (ttyUSB)
  std::string vendorId = "0403";
  std::string productId = "6001";
  std::string maker = "FTDI";
  std::string product = "FT232R USB UART";
};

class FakeSystem {
 public:
  FakeSystem();
  FakeSystem(const FakeSystem&) = delete;
  FakeSystem& operator=(const FakeSystem&) = delete;

  const SystemPaths& Paths() const { return paths_; }
  std::filesystem::path Root() const { return paths_.root; }
  // The port's sysfs path as udev and mdev give it in DEVPATH.
  std::string Plug(const AdapterSpec& adapter);
  void Unplug(const std::string& node);
  void WriteTable(const std::string& text) const;
  std::string ReadTable() const;

 private:
  testsupport::TempDir folder_;
  SystemPaths paths_;
};

}  // namespace comports::testing
