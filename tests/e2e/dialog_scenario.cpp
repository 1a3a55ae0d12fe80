/*
 * Runs one scenario row end to end against the process's one composed updater and the device
 * simulator. ScenarioRun's constructor sets up the row's pieces in declaration order: the temp
 * folder, the good package, the simulator started with the row's switches, the debug log, and the
 * dialog over the program's updater. Run maps the ports and may compress the clock. A close row
 * then runs in its own process; any other row does a first Update, checks the message and the
 * state behind it, and removes the cause. Every row ends with an Update that must succeed. On a
 * failed test the destructor prints the debug strings and the simulator log.
 */
#include "dialog_scenario.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "dialog_operator.h"
#include "modal_helpers.h"
#include "platform/runtime.h"
#include "tests/support/temp_dir.h"
#include "tools/pkg/package_maker.h"

namespace e2e {
namespace {

using testsupport::Bytes;

// ExpectSuccess expects the final bar at 2 × image bytes + this; the default package's frames of
// 40, 42, 44 and 46 bytes give 2 × 172 + 4 = 348.
constexpr int kEndPassCount = 4;  // the worker's count at the end of the image, beyond the frames
// The compressed clock's speed: the protocol's pauses and time-outs a twentieth of their length,
// still far longer than the simulator needs to answer, under a sanitizer too.
constexpr std::uint32_t kCompressedClockScale = 20;

// The package holds exactly ImageOf's bytes, so the received file can be compared with image_.
std::string PackageBytes(const Package& package) {
  return pkg::BuildPackage(MakeOptionsFor(package), ImageOf(package));
}

// Used on a closing run's output, where a sanitizer report fails the row even if the exit status
// is clean.
bool ReportsASanitizerFinding(const std::string& output) {
  return output.find("Sanitizer") != std::string::npos ||
         output.find("runtime error:") != std::string::npos;
}

class ScenarioRun {
 public:
  explicit ScenarioRun(const Scenario& scenario);
  ~ScenarioRun();
  ScenarioRun(const ScenarioRun&) = delete;
  ScenarioRun& operator=(const ScenarioRun&) = delete;

  void Run();

 private:
  std::vector<std::string> SimulatorSwitches() const;
  void PrepareFirstUpdate();
  void PickPort();
  void RemoveTheCause();
  void RunClosingProcess();
  void ExpectFramesAtTheTransferSpeed();
  void ExpectNoFrameAfterTheFailingOne();
  void ExpectFailure(const ShownMessage& shown);
  void ExpectSuccess(const ShownMessage& shown);
  void FollowingUpdateSucceeds();
  void CompressTheClock();

  const Scenario& scenario_;
  // Declared ahead of the paths and the package written into it, and ahead of simulator_, whose
  // switches name files in it.
  const testsupport::TempDir dir_;
  const std::string imageOut_;
  const std::string link_;
  const Bytes image_;
  const std::string goodPackage_;
  testsupport::DevsimChild simulator_;
  DebugLog debug_;
  std::optional<platform::ScopedRuntime> compressedClock_;  // after the debug log it keeps
  // The process-wide composition, which outlives every run; the dialog below is built over it
  // last.
  ComposedUpdater& updater_;
  DialogOperator dialog_;
  std::optional<HoldingProcess> portHolder_;
  std::optional<HoldingProcess> fileHolder_;
};

ScenarioRun::ScenarioRun(const Scenario& scenario)
    : scenario_(scenario),
      imageOut_(dir_.PathOf("received.bin")),
      link_(dir_.PathOf("port")),
      image_(ImageOf(scenario.package)),
      goodPackage_(dir_.Write("good.pkg", PackageBytes(scenario.package))),
      simulator_(SimulatorSwitches()),
      updater_(ProgramUpdater()),
      dialog_(updater_) {
  // The event log lives as long as the composition, so earlier rows' counts are cleared; reopens
  // and loads then refer to this run only.
  updater_.log.Clear();
}

ScenarioRun::~ScenarioRun() {
  // Only a failed row dumps both logs, while the simulator and the debug log still exist.
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr, "--- updater debug output ---\n%s\n--- simulator log ---\n%s\n",
                 debug_.All().c_str(), CurrentLog(simulator_).c_str());
  }
}

std::vector<std::string> ScenarioRun::SimulatorSwitches() const {
  std::vector<std::string> switches = scenario_.simulator;
  switches.insert(switches.end(), {"--image-out", imageOut_});
  // Only a ComingBack row needs the link, which follows the simulator's port across its hang-up.
  if (scenario_.port == PortPick::ComingBack) switches.insert(switches.end(), {"--link", link_});
  return switches;
}

void ScenarioRun::Run() {
  ASSERT_FALSE(simulator_.PortPath().empty()) << "the simulator did not start";
  // COM1 goes to the link or the simulator's port; COM2 goes to a path that is never created, so
  // PortPick::Missing, which selects index 1, fails to open.
  ResolvePorts(scenario_.port == PortPick::ComingBack ? link_ : simulator_.PortPath(),
               dir_.PathOf("no-such-port"));
  // BothUpdates compresses the clock here; FollowingUpdate waits until FollowingUpdateSucceeds;
  // Neither never compresses it.
  if (scenario_.compressed == Compressed::BothUpdates) CompressTheClock();
  // A close row checks its own process, then only prepares this dialog for the following Update.
  if (scenario_.closeAt) {
    RunClosingProcess();
  } else {
    PrepareFirstUpdate();
    dialog_.PressUpdate();
    const std::optional<ShownMessage> shown = dialog_.NextMessage();
    ASSERT_TRUE(shown.has_value()) << "no message after the first Update";
    // Checked only where the row sets it; counts were cleared at construction.
    if (scenario_.reopens) {
      EXPECT_EQ(updater_.log.counts().reopens > 0, *scenario_.reopens);
    }
    if (scenario_.transferSpeed) ExpectFramesAtTheTransferSpeed();
    // Compared by content: nullptr, the stop-icon file error, and every other text go the failure
    // way.
    if (scenario_.message != nullptr &&
        std::string_view(scenario_.message) == job::kMsgUpdateSuccess) {
      ExpectSuccess(*shown);
    } else {
      ExpectFailure(*shown);
      RemoveTheCause();
    }
  }
  FollowingUpdateSucceeds();
}

void ScenarioRun::PrepareFirstUpdate() {
  switch (scenario_.firstFile) {
    case FirstFile::Good:
      ASSERT_TRUE(dialog_.Browse(goodPackage_));
      break;
    case FirstFile::NotChosen:
      break;
    // The dialog keeps the chosen path, and the file is gone before Update reads it.
    case FirstFile::Missing: {
      const std::string gone = dir_.Write("gone.pkg", PackageBytes(scenario_.package));
      ASSERT_TRUE(dialog_.Browse(gone));
      std::filesystem::remove(gone);
      break;
    }
    case FirstFile::HeldElsewhere:
      fileHolder_.emplace(goodPackage_);
      // The holder must have the file before it is chosen, or the row would load it normally.
      ASSERT_TRUE(fileHolder_->Holds());
      ASSERT_TRUE(dialog_.Browse(goodPackage_));
      break;
    case FirstFile::Refused:
      ASSERT_TRUE(dialog_.Browse(dir_.Write("refused.pkg", scenario_.refused(scenario_.package))));
      break;
  }
  PickPort();
}

// Index 0 is COM01, 1 is COM02, and -1 leaves the list without a selection.
void ScenarioRun::PickPort() {
  switch (scenario_.port) {
    case PortPick::Simulator:
    case PortPick::ComingBack:
      dialog_.SelectPort(0);
      break;
    case PortPick::NoneSelected:
      dialog_.SelectPort(-1);
      break;
    case PortPick::Missing:
      dialog_.SelectPort(1);
      break;
    case PortPick::HeldElsewhere:
      portHolder_.emplace(simulator_.PortPath());
      ASSERT_TRUE(portHolder_->Holds());
      dialog_.SelectPort(0);
      break;
  }
}

// What the technician does about the failure before pressing Update again.
void ScenarioRun::RemoveTheCause() {
  // Every port fault is removed by choosing COM01, the simulator.
  if (scenario_.port != PortPick::Simulator && scenario_.port != PortPick::ComingBack) {
    dialog_.SelectPort(0);
  }
  if (scenario_.port == PortPick::ComingBack) {
    // Blocks until the simulator writes a line, which a ComingBack row takes to mean its port is
    // back.
    ASSERT_FALSE(simulator_.NextOutputLine().empty()) << "the port did not come back";
  }
  if (portHolder_) portHolder_->Release();
  if (fileHolder_) fileHolder_->Release();
  // These rows left no good package chosen; a held file is the good path already, so releasing it
  // is enough.
  if (scenario_.firstFile == FirstFile::NotChosen || scenario_.firstFile == FirstFile::Missing ||
      scenario_.firstFile == FirstFile::Refused) {
    ASSERT_TRUE(dialog_.Browse(goodPackage_));
  }
}

void ScenarioRun::RunClosingProcess() {
  const ClosingRun run =
      e2e::RunClosingProcess(*scenario_.closeAt, simulator_.PortPath(), goodPackage_);
  EXPECT_EQ(run.exitStatus, kClosedCleanly) << run.output;
  EXPECT_FALSE(ReportsASanitizerFinding(run.output)) << run.output;
  const std::string& log = CurrentLog(simulator_);
  const std::vector<LoggedFrame> frames = LoggedFrames(log);
  // An announce-stage close must have reached the announce and sent no frame.
  if (scenario_.closeAt == CloseStage::Announce) {
    EXPECT_NE(log.find("announce transfer=0"), std::string::npos) << "closed before the announce";
    EXPECT_TRUE(frames.empty()) << "closed after the announce";
  }
  if (scenario_.closeAt == CloseStage::ReopenPause) {
    EXPECT_EQ(log.find("transfer-start"), std::string::npos) << "bytes reached the device";
    EXPECT_EQ(log.find("partial"), std::string::npos) << "bytes reached the device";
  }
  if (scenario_.closeAt == CloseStage::Transfer) {
    EXPECT_FALSE(frames.empty()) << "closed before the transfer";
    for (const LoggedFrame& frame : frames) {
      // No logged index may reach frames - 1, so the last frame was never sent.
      EXPECT_LT(frame.index, scenario_.package.frames - 1) << "the transfer ran to its end";
    }
  }
  ASSERT_TRUE(dialog_.Browse(goodPackage_));
  dialog_.SelectPort(0);
}

void ScenarioRun::ExpectFramesAtTheTransferSpeed() {
  const std::vector<LoggedFrame> frames = LoggedFrames(CurrentLog(simulator_));
  EXPECT_FALSE(frames.empty());
  for (const LoggedFrame& frame : frames) EXPECT_EQ(frame.speed, *scenario_.transferSpeed);
}

void ScenarioRun::ExpectNoFrameAfterTheFailingOne() {
  const std::vector<LoggedFrame> frames = LoggedFrames(CurrentLog(simulator_));
  bool failingFrameArrived = false;
  for (const LoggedFrame& frame : frames) {
    // Only the first job's frames count; transfer 1 belongs to the following Update.
    if (frame.transfer != 0) continue;
    EXPECT_LE(frame.index, *scenario_.failingFrame) << "a frame after the failing one was sent";
    // The failing frame itself must arrive, and no frame after it.
    failingFrameArrived = failingFrameArrived || frame.index == *scenario_.failingFrame;
  }
  EXPECT_TRUE(failingFrameArrived);
}

void ScenarioRun::ExpectFailure(const ShownMessage& shown) {
  // A file error from the framework is only recognised by its stop icon, since its text is not
  // fixed.
  if (scenario_.message == nullptr) {
    EXPECT_TRUE(shown.stopIcon) << shown.text.toStdString();
  } else {
    EXPECT_EQ(shown.text, QString(scenario_.message));
    EXPECT_FALSE(shown.stopIcon);
  }
  EXPECT_EQ(shown.caption, ui::testing::ProgramTitle());
  // The state is read only once Update is enabled again, which follows the message.
  EXPECT_TRUE(dialog_.WaitUntil([&] { return dialog_.State().updateEnabled; }));
  const DialogState state = dialog_.State();
  EXPECT_EQ(state.browseEnabled, scenario_.after.browseEnabled);
  EXPECT_EQ(state.packageLoaded, scenario_.after.packageLoaded);
  EXPECT_EQ(state.portOpen, scenario_.after.portOpen);
  if (scenario_.failingFrame) ExpectNoFrameAfterTheFailingOne();
}

void ScenarioRun::ExpectSuccess(const ShownMessage& shown) {
  EXPECT_EQ(shown.text, QString(job::kMsgUpdateSuccess));
  EXPECT_EQ(shown.caption, ui::testing::ProgramTitle());
  // While the operator reads it: the bar at the final count, "100", the port already closed.
  EXPECT_EQ(shown.behind.percent, QStringLiteral("100"));
  EXPECT_EQ(shown.behind.bar, static_cast<int>(2 * image_.size()) + kEndPassCount);
  EXPECT_FALSE(shown.behind.updateEnabled);
  EXPECT_FALSE(shown.behind.browseEnabled);
  EXPECT_FALSE(shown.behind.portOpen);
  EXPECT_EQ(testsupport::ReadFile(imageOut_), image_) << "the device holds another image";

  // Then the opening condition, after the pause that follows the message.
  EXPECT_TRUE(dialog_.WaitUntil([&] { return dialog_.State().packageLoaded == 0; }));
  const DialogState state = dialog_.State();
  EXPECT_TRUE(state.updateEnabled);
  EXPECT_TRUE(state.browseEnabled);
  EXPECT_EQ(state.percent, QStringLiteral("0"));
  EXPECT_EQ(state.bar, 0);
  EXPECT_FALSE(state.portOpen);
  EXPECT_TRUE(NobodyHolds(goodPackage_)) << "the package file is still open";
  // The port held is the link for a ComingBack row, else the simulator's own path.
  EXPECT_TRUE(NobodyHolds(scenario_.port == PortPick::ComingBack ? link_ : simulator_.PortPath()))
      << "the port is still open";
}

void ScenarioRun::CompressTheClock() {
  if (scenario_.compressed == Compressed::Neither) return;
  // Emplaced once: a second call, from FollowingUpdateSucceeds after BothUpdates, keeps the same
  // scale until the run ends.
  if (!compressedClock_) compressedClock_.emplace(platform::WithClockScale(kCompressedClockScale));
}

void ScenarioRun::FollowingUpdateSucceeds() {
  CompressTheClock();
  // A package count of 0 means this Update reads the file, adding one load; after a worker failure
  // it stays loaded and the count is unchanged.
  const bool loadsAgain = dialog_.State().packageLoaded == 0;
  const std::size_t loads = updater_.log.counts().loads;
  dialog_.PressUpdate();
  const std::optional<ShownMessage> shown = dialog_.NextMessage();
  ASSERT_TRUE(shown.has_value()) << "no message after the following Update";
  // After a worker failure the loaded image is sent again without reading the file.
  EXPECT_EQ(updater_.log.counts().loads, loads + (loadsAgain ? 1 : 0));
  ExpectSuccess(*shown);
}

}  // namespace

// Frame i has length field frameBytes - 2 + 2i and fill byte i + 1; the defaults give 38, 40, 42
// and 44, so every frame differs in size and content.
Bytes ImageOf(const Package& package) {
  std::vector<Bytes> frames;
  for (int i = 0; i < package.frames; ++i) {
    const auto length = static_cast<std::uint16_t>(package.frameBytes - 2 + 2 * i);
    frames.push_back(testsupport::MakeFrame(length, static_cast<std::uint8_t>(i + 1)));
  }
  return testsupport::Join(frames);
}

// Only type, extra entry and trailing text come from the row; other options keep pkg's defaults.
pkg::MakeOptions MakeOptionsFor(const Package& package) {
  pkg::MakeOptions options;
  options.kind = pkg::FindPackageKind(package.type);
  options.extraEntryId = package.extraEntryId;
  options.trailing = package.trailing;
  return options;
}

void RunScenario(const Scenario& scenario) {
  // The temporary run is destroyed at the end of this statement, so a failure dump follows right
  // after Run.
  ScenarioRun(scenario).Run();
}

}  // namespace e2e
