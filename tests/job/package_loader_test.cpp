/*
 * Drives LoadPackage and RunUpdateCommand over real package files in a temporary folder, checking
 * the job fields, the recorded operator calls and the captured debug strings each one leaves. Each
 * case clears the surface and the capture, replacing the job where needed, before it writes and
 * loads a file. A load either returns Loaded and keeps the file open, or returns Refused and
 * leaves the job unloaded with the file released; an entry offset that lands before the start of
 * the file reaches the caller as a file exception. UpdateCommandTest adds a timer callback that
 * records itself among the surface calls.
 */
#include "job/package_loader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include "job/debug_text.h"
#include "job/job_service.h"
#include "platform/file.h"
#include "tests/support/package_fixture.h"
#include "tests/support/recording_surface.h"
#include "tests/support/temp_dir.h"

namespace job {
namespace {

using testsupport::DebugCapture;
using testsupport::FramesImage;
using testsupport::HexText;
using testsupport::PackageBuilder;
using testsupport::RecordingSurface;
using testsupport::TempDir;
using Calls = std::vector<std::string>;

// The message kMsgFileFailed as it appears among the recorded surface calls.
const std::string kFailedMessage = std::string("message:") + kMsgFileFailed;

class PackageLoaderTest : public ::testing::Test {
 protected:
  LoadResult Load(const std::string& path) { return LoadPackage(*job, path, surface, debugText); }

  std::vector<std::uint8_t> Image() const {
    // Only the frameBytes decoded bytes are copied, not the whole frame buffer.
    return {job->frameBuffer, job->frameBuffer + job->frameBytes};
  }

  // True when the file can be opened here, that is, the loader no longer holds it.
  static bool OpenableAgain(const std::string& path) {
    platform::CFile other;
    // Opening fails while the loader's handle is open, as the held-file test shows, so success
    // means the loader let go of the file.
    return other.Open(path, platform::CFile::modeRead);
  }

  void ExpectNothingLoaded() const {
    EXPECT_EQ(job->packageLoaded, 0);
    EXPECT_FALSE(job->packageFile.IsOpen());
    EXPECT_EQ(job->state.load(), JobState::Idle);
  }

  // Members are destroyed in reverse order, so the folder goes last, after the job.
  TempDir dir;
  std::unique_ptr<UpdateJob> job = std::make_unique<UpdateJob>();
  RecordingSurface surface;
  DebugTextWriter debugText;
  // Declared last, the capture is set up after the debug writer and collects whatever is written
  // during the test.
  DebugCapture debug;
};

// Every supported kind of package loads entry 1, announces its type and holds its file.
TEST_F(PackageLoaderTest, EverySupportedSignatureLoads) {
  const struct {
    DeviceType type;
    int occurrence;
    const char* recognitionText;
  } cases[] = {
      {DeviceType::Kestrane, 0, "Kestrane Firmware,files=Dulvick!!\n"},
      {DeviceType::Kestrane, 1, "Kestrane Firmware!!\n"},
      {DeviceType::Keyboard, 0, "Ovrin-Keyboard Firmware!!\n"},
      {DeviceType::Joystick, 0, "Ovrin-Joystick Firmware!!\n"},
      {DeviceType::ReaderA, 0, "Ovrin-Reader Firmware!!\n"},
      {DeviceType::ReaderB, 0, "Ovrin-Reader Firmware!!\n"},
  };
  const std::vector<std::uint8_t> image = FramesImage(3, 40);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recognitionText);
    // A fresh job for each case, since a successful load leaves packageLoaded set and the file
    // open.
    job = std::make_unique<UpdateJob>();
    surface.Clear();
    debug.strings.clear();
    const std::string bytes = PackageBuilder(c.type, c.occurrence).Entry(1, HexText(image)).Bytes();
    const std::string path = dir.Write("package.bin", bytes);

    ASSERT_EQ(Load(path), LoadResult::Loaded);
    EXPECT_EQ(job->deviceType, c.type);
    EXPECT_EQ(job->entryId, 1);
    EXPECT_EQ(Image(), image);
    // The job keeps the first 628 bytes of the file as its header.
    EXPECT_EQ(std::string(job->header.bytes.begin(), job->header.bytes.end()),
              bytes.substr(0, 628));
    EXPECT_EQ(job->packageLoaded, 1);
    EXPECT_TRUE(job->packageFile.IsOpen());
    EXPECT_EQ(surface.calls(), Calls{"browse:off"});
    // Debug output is the recognition text, then Open File, the path and a line break, in that
    // order.
    EXPECT_EQ(debug.strings, (Calls{c.recognitionText, "Open File", path, "\n"}));
    // Closing releases the file before the next case writes package.bin again.
    job->packageFile.Close();
  }
}

TEST_F(PackageLoaderTest, RefusedSignaturesKeepEntryIdAndSetTheType) {
  const struct {
    DeviceType type;
    const char* message;
    Calls debugStrings;
  } cases[] = {
      // The operator's texts exactly, leading space and line break included.
      {DeviceType::Morrisk, " Not Support Morrisk Update\n", {"Morrisk Firmware!!\n"}},
      {DeviceType::Tambrel, " Not Support Tambrel Update\n", {"Tambrel Firmware!!\n"}},
      {DeviceType::Unrecognized, " Not Support File\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // These seeded values show which fields a refusal rewrites: the type becomes what was
    // recognised, and the entry id is left alone.
    job->deviceType = DeviceType::Joystick;
    job->entryId = 77;
    surface.Clear();
    debug.strings.clear();
    const std::string path =
        dir.Write("refused.bin", PackageBuilder(c.type).Entry(1, "0000").Bytes());

    EXPECT_EQ(Load(path), LoadResult::Refused);
    EXPECT_EQ(job->deviceType, c.type);
    EXPECT_EQ(job->entryId, 77);
    EXPECT_EQ(surface.calls(), Calls{std::string("message:") + c.message});
    // A recognised but refused type logs only its recognition text; an unrecognised header logs
    // nothing.
    EXPECT_EQ(debug.strings, c.debugStrings);
    ExpectNothingLoaded();
    EXPECT_TRUE(OpenableAgain(path));
  }
}

TEST_F(PackageLoaderTest, UnopenableFileAsksForAFileAndChangesNothing) {
  const std::string held = dir.Write("held.bin", PackageBuilder().Entry(1, "0000").Bytes());
  platform::CFile holder;
  ASSERT_TRUE(holder.Open(held, platform::CFile::modeRead));
  // An empty path, a missing file, the folder itself and a file held by another handle all fail to
  // open.
  for (const std::string& path : {std::string(), dir.PathOf("missing.bin"), dir.PathOf(""), held}) {
    SCOPED_TRACE(path);
    job->deviceType = DeviceType::ReaderB;
    job->entryId = 5;
    surface.Clear();

    EXPECT_EQ(Load(path), LoadResult::Refused);
    EXPECT_EQ(job->deviceType, DeviceType::ReaderB);
    EXPECT_EQ(job->entryId, 5);
    EXPECT_EQ(surface.calls(), Calls{std::string("message:") + kMsgChooseFile});
    // Nothing is read, so no recognition text is logged and the seeded type and entry id stay as
    // they were.
    EXPECT_TRUE(debug.strings.empty());
    ExpectNothingLoaded();
  }
}

// A file shorter than the header is not a package, even when it starts with a known signature,
// and no header byte is left over from the package loaded before.
TEST_F(PackageLoaderTest, FileShorterThanTheHeaderIsNotSupported) {
  const std::string good = PackageBuilder().Entry(1, "0000").Bytes();
  const std::string loaded = dir.Write("good.bin", good);
  for (const std::size_t length : {std::size_t{0}, std::size_t{16}, std::size_t{627}}) {
    SCOPED_TRACE(length);
    // Each round loads a good package first, so the short file must overwrite a header that is
    // already in place.
    ASSERT_EQ(Load(loaded), LoadResult::Loaded);
    job->packageFile.Close();
    // Closing and clearing packageLoaded by hand return the job to the unloaded state that
    // ExpectNothingLoaded checks after the short load.
    job->packageLoaded = 0;
    surface.Clear();
    debug.strings.clear();
    const std::string path = dir.Write("short.bin", good.substr(0, length));

    EXPECT_EQ(Load(path), LoadResult::Refused);
    // Even 16 or 627 bytes, which hold a whole known signature, give Unrecognized.
    EXPECT_EQ(job->deviceType, DeviceType::Unrecognized);
    EXPECT_EQ(surface.calls(), Calls{"message: Not Support File\n"});
    EXPECT_TRUE(debug.strings.empty());
    std::string expectedHeader = good.substr(0, length);
    // The header holds the short file's bytes and zeros after them, none from the earlier package.
    expectedHeader.resize(628, '\0');
    EXPECT_EQ(std::string(job->header.bytes.begin(), job->header.bytes.end()), expectedHeader);
    ExpectNothingLoaded();
  }
}

// Recognised Keyboard packages whose payload cannot be sent as it stands.
TEST_F(PackageLoaderTest, UnusablePayloadsFailAndLeaveUpdateUsable) {
  const std::string wellFormed = HexText(FramesImage(2, 10));
  // The cases: a size over the limit, negative sizes, no id 1, texts shorter than declared (40
  // characters where 42 are declared, none where 40 are), an earlier entry pushing entry 1 past
  // the end of the file, 0004112233 whose prefix asks for 4 bytes but has 3 after it, and 40
  // characters plus 00, which leave one byte that cannot form a frame.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"2,800,002 characters", PackageBuilder().EntryDeclaring(1, 2'800'002, wellFormed).Bytes()},
      {"negative size", PackageBuilder().EntryDeclaring(1, -2, wellFormed).Bytes()},
      {"smallest negative size",
       PackageBuilder().EntryDeclaring(1, std::numeric_limits<std::int32_t>::min(), "").Bytes()},
      {"no entry with id 1", PackageBuilder().Entry(2, wellFormed).Entry(0, "").Bytes()},
      {"file ends inside the payload", PackageBuilder().EntryDeclaring(1, 42, wellFormed).Bytes()},
      {"file ends after the previous entry",
       PackageBuilder().Entry(3, "0000").EntryDeclaring(1, 40, "").Bytes()},
      {"payload beyond the end of the file",
       PackageBuilder().EntryDeclaring(3, 1'000'000, "").Entry(1, wellFormed).Bytes()},
      {"length prefix past the end", PackageBuilder().Entry(1, "0004112233").Bytes()},
      {"lone trailing byte", PackageBuilder().Entry(1, wellFormed + "00").Bytes()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Running and a frameBytes of 99 are seeded so the test sees a failure put the state back to
    // Idle and frameBytes back to 0.
    job->state.store(JobState::Running);
    job->frameBytes = 99;
    surface.Clear();
    debug.strings.clear();
    const std::string path = dir.Write("failed.bin", c.bytes);

    EXPECT_EQ(Load(path), LoadResult::Refused);
    // The failure message comes before Update is enabled again.
    EXPECT_EQ(surface.calls(), (Calls{kFailedMessage, "update:on"}));
    EXPECT_EQ(debug.strings, Calls{"Ovrin-Keyboard Firmware!!\n"});
    EXPECT_EQ(job->deviceType, DeviceType::Keyboard);
    EXPECT_EQ(job->entryId, 1);
    EXPECT_EQ(job->frameBytes, 0);
    ExpectNothingLoaded();
    EXPECT_TRUE(OpenableAgain(path));
  }
}

TEST_F(PackageLoaderTest, NegativePayloadOffsetIsAFileErrorAndClosesTheFile) {
  // Entry 2 declares -1000 before entry 1, so entry 1 sits at 628 - 1000 = -372; this reaches the
  // caller as a CFileException rather than a refusal, with the file already closed and nothing
  // shown.
  const std::string path = dir.Write(
      "negative.bin", PackageBuilder().EntryDeclaring(2, -1000, "").Entry(1, "0000").Bytes());
  EXPECT_THROW(Load(path), platform::CFileException);
  EXPECT_EQ(job->packageLoaded, 0);
  EXPECT_FALSE(job->packageFile.IsOpen());
  EXPECT_TRUE(surface.calls().empty());
}

TEST_F(PackageLoaderTest, TinyPayloadsGiveAnEmptyImage) {
  // Zero characters or one make no whole pair, so the image is empty yet the package still loads.
  for (const std::string& text : {std::string(), std::string("7")}) {
    SCOPED_TRACE(text.size());
    job = std::make_unique<UpdateJob>();
    job->frameBytes = 5;
    ASSERT_EQ(Load(dir.Write("tiny.bin", PackageBuilder().Entry(1, text).Bytes())),
              LoadResult::Loaded);
    EXPECT_EQ(job->frameBytes, 0);
    EXPECT_EQ(job->packageLoaded, 1);
  }
}

TEST_F(PackageLoaderTest, LargestPayloadFillsTheFrameBufferAndItsOddLastCharacterIsNotRead) {
  // 14,000 frames of 100 bytes fill the buffer's 1,400,000 bytes, and their hex text is 2,800,000
  // characters.
  const std::vector<std::uint8_t> image = FramesImage(14'000, 100);
  ASSERT_EQ(image.size(), kFrameBufferSize);
  // The file ends before the 2,800,001st character, which therefore must not be needed.
  const std::string path = dir.Write(
      "largest.bin", PackageBuilder().EntryDeclaring(1, 2'800'001, HexText(image)).Bytes());
  ASSERT_EQ(Load(path), LoadResult::Loaded);
  EXPECT_EQ(job->frameBytes, 1'400'000);
  // EXPECT_TRUE keeps a failure from printing both 1,400,000-byte vectors.
  EXPECT_TRUE(Image() == image);
}

TEST_F(PackageLoaderTest, SelectedEntryIsTheFirstWithIdOneWhereverItStands) {
  const std::vector<std::uint8_t> image = FramesImage(2, 6);
  // Entry 1 stands third, after 6 and 4 characters, so its text starts at 628 + 10.
  const std::string atPosition2 =
      PackageBuilder().Entry(5, "ABCDEF").Entry(0, "0101").Entry(1, HexText(image)).Bytes();
  ASSERT_EQ(Load(dir.Write("third.bin", atPosition2)), LoadResult::Loaded);
  EXPECT_EQ(Image(), image);
  job->packageFile.Close();

  // Of two id-1 entries the first is taken, and its text is the image.
  const std::string twoOfThem = PackageBuilder().Entry(1, HexText(image)).Entry(1, "0000").Bytes();
  ASSERT_EQ(Load(dir.Write("two.bin", twoOfThem)), LoadResult::Loaded);
  EXPECT_EQ(Image(), image);
}

TEST_F(PackageLoaderTest, PairsDecodeByTheConversionRuleLineBreaksIncluded) {
  // "00" "07", then CR LF, "a5", " 7", "-1", "0x", "G7" and "7G": one frame of 7 data bytes.
  const std::string text = "0007\r\na5 7-10xG77G";
  ASSERT_EQ(Load(dir.Write("text.bin", PackageBuilder().Entry(1, text).Bytes())),
            LoadResult::Loaded);
  // Nine pairs give nine bytes: the prefix 00 07, then seven data bytes, with the CR LF pair among
  // them as 00.
  EXPECT_EQ(Image(),
            (std::vector<std::uint8_t>{0x00, 0x07, 0x00, 0xA5, 0x07, 0xFF, 0x00, 0x00, 0x07}));
}

TEST_F(PackageLoaderTest, LoadedPackageCannotBeOpenedTwiceUntilClosed) {
  const std::string path = dir.Write("held.bin", PackageBuilder().Entry(1, "0000").Bytes());
  ASSERT_EQ(Load(path), LoadResult::Loaded);
  EXPECT_FALSE(OpenableAgain(path));
  job->packageFile.Close();
  EXPECT_TRUE(OpenableAgain(path));
}

class UpdateCommandTest : public PackageLoaderTest {
 protected:
  void Run(const std::string& path, int selection) {
    // The timer callback records itself, so the calls show where it runs among the surface
    // changes.
    RunUpdateCommand(*job, path, selection, surface, debugText,
                     [this] { surface.Record("timer"); });
  }
};

TEST_F(UpdateCommandTest, LoadsThenHandsTheJobOver) {
  const std::string text = HexText(FramesImage(4, 25));
  const std::string path = dir.Write(
      "job.bin", PackageBuilder().Entry(1, text).Entry(2, "0000").Trailing("\r\n").Bytes());
  job->transferEnded = true;
  Run(path, 3);

  EXPECT_EQ(job->state.load(), JobState::StartRequested);
  EXPECT_EQ(job->portIndex, 3);
  // 4 frames of 25 bytes give 200 characters, and the range is the whole file: 628 + 200 + 4 + 2 =
  // 834.
  EXPECT_EQ(job->payloadChars, text.size());
  EXPECT_FALSE(job->transferEnded.load());
  const std::string range = "range:" + std::to_string(628 + text.size() + 4 + 2);
  // The load disables browse, then the timer starts, then the range is set and Update is disabled.
  EXPECT_EQ(surface.calls(), (Calls{"browse:off", "timer", range, "update:off"}));
}

TEST_F(UpdateCommandTest, NoPortSelectedStillStartsAJob) {
  Run(dir.Write("job.bin", PackageBuilder().Entry(1, "0000").Bytes()), -1);
  EXPECT_EQ(job->state.load(), JobState::StartRequested);
  EXPECT_EQ(job->portIndex, -1);
}

TEST_F(UpdateCommandTest, RefusedPackageStartsNoJob) {
  job->portIndex = 9;
  Run(dir.Write("job.bin", PackageBuilder().EntryDeclaring(1, 2'800'002, "").Bytes()), 2);
  EXPECT_EQ(surface.calls(), (Calls{kFailedMessage, "update:on"}));
  EXPECT_EQ(job->state.load(), JobState::Idle);
  // A refused load stores no port, so 9 stays.
  EXPECT_EQ(job->portIndex, 9);
}

// After a worker failure the package stays loaded: Update starts again on the same image, with the
// port selected now, and neither opens nor reads any file.
TEST_F(UpdateCommandTest, RetryWithALoadedPackageDoesNotReadTheFileAgain) {
  const std::vector<std::uint8_t> image = FramesImage(2, 30);
  const std::string bytes = PackageBuilder(DeviceType::ReaderA).Entry(1, HexText(image)).Bytes();
  const std::string path = dir.Write("job.bin", bytes);
  Run(path, 0);
  // Setting Idle stands for a worker failure, while the job keeps its package loaded.
  job->state.store(JobState::Idle);  // the worker's failure
  // With the file overwritten and a missing path passed, any read would either change the image or
  // fail.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(bytes.size(), 'Z');
  surface.Clear();
  debug.strings.clear();

  Run(dir.PathOf("another.bin"), 5);
  EXPECT_EQ(job->state.load(), JobState::StartRequested);
  EXPECT_EQ(job->portIndex, 5);
  EXPECT_EQ(job->deviceType, DeviceType::ReaderA);
  EXPECT_EQ(Image(), image);
  EXPECT_TRUE(debug.strings.empty());
  // No browse call and no debug string appear, so the load step was skipped, and the range comes
  // from the first load's file size.
  EXPECT_EQ(surface.calls(),
            (Calls{"timer", "range:" + std::to_string(bytes.size()), "update:off"}));
}

// Every field that the worker reads is in place once it sees StartRequested.
TEST_F(UpdateCommandTest, EveryJobFieldIsWrittenBeforeTheHandOver) {
  const std::vector<std::uint8_t> image = FramesImage(3, 12);
  const std::string text = HexText(image);
  const std::string path = dir.Write("job.bin", PackageBuilder().Entry(1, text).Bytes());
  job->portIndex = 11;
  job->transferEnded = true;
  const auto expectHandedOver = [&](const UpdateJob& seen) {
    EXPECT_EQ(seen.portIndex, 6);
    EXPECT_EQ(seen.deviceType, DeviceType::Keyboard);
    EXPECT_EQ(seen.entryId, 1);
    EXPECT_EQ(seen.frameBytes, static_cast<std::int32_t>(image.size()));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), seen.frameBuffer));
    EXPECT_EQ(seen.payloadChars, text.size());
    EXPECT_FALSE(seen.transferEnded.load(std::memory_order_relaxed));
  };

  // The worker waits for StartRequested with an acquire load, so its checks see everything written
  // before that state was stored.
  std::thread worker([&] {
    while (job->state.load(std::memory_order_acquire) != JobState::StartRequested) {
      std::this_thread::yield();
    }
    expectHandedOver(*job);
  });
  // The timer callback checks that the state is already StartRequested when it runs, so the
  // hand-over comes before the timer starts.
  RunUpdateCommand(*job, path, 6, surface, debugText, [&] {
    EXPECT_EQ(job->state.load(std::memory_order_acquire), JobState::StartRequested);
    expectHandedOver(*job);
  });
  worker.join();
}

}  // namespace
}  // namespace job
