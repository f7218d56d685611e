#include "firmware/flash_programming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "firmware/firmware_image.h"
#include "firmware/flash_map.h"
#include "firmware/image_catalogue.h"
#include "firmware/packed_writes.h"
#include "link/port.h"
#include "tests/firmware/srec_tools.h"
#include "tests/support/recording_ui.h"
#include "tests/support/scripted_device.h"
#include "tests/support/sim_probe.h"
#include "tests/support/srec_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/updated_flash.h"
#include "ui/step_texts.h"

namespace quorv {
namespace {

using test::Bytes;

constexpr std::uint32_t kImageStart = 0x1040004;  // first byte after the marker
constexpr std::uint32_t kFirmwareEnd = 0x1100000;
constexpr const char* kFailed = "Firmware: Programming Flash ... failed!";
constexpr const char* kPassed = "Firmware: Programming Flash ... passed!";

// The addresses of the program commands the probe got, in order.
std::vector<std::uint32_t> ProgrammedAddresses(test::SimProbe& probe) {
  std::vector<std::uint32_t> addresses;
  for (const auto& p : probe.Programs()) addresses.push_back(p.first);
  return addresses;
}

bool HaveTools() {
  return test::ToolAvailable("objcopy") && test::ToolAvailable("srec_cat");
}

// A probe that already runs some firmware and holds a setup block, so that a
// run that must not touch the flash can be seen not to.
SimState PreviousState() {
  SimState state;
  Bytes old = test::RandomBytes(kFirmwareEnd - 0x1040000, 99);
  for (std::uint32_t a = 0x1040000; a < kFirmwareEnd; ++a) state.flash.Set(a, old[a - 0x1040000]);
  for (std::uint32_t a = 0x1008000; a < 0x1008068; ++a) state.flash.Set(a, 0x5A);
  for (std::uint32_t a = 0x1010000; a < 0x1010100; ++a) state.flash.Set(a, 0x33);
  return state;
}

Bytes FlashRange(const SimState& state, std::uint32_t from, std::uint32_t to) {
  Bytes bytes;
  for (std::uint32_t a = from; a < to; ++a) bytes.push_back(state.flash.At(a));
  return bytes;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    lines.push_back(text.substr(start, nl + 1 - start));
    start = nl + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// ---------------------------------------------------------------------------
// Images made by the S-record tools, programmed into the simulated probe.

enum class Touch { kNone, kLowerCase, kExtraRecords };

struct ToolImage {
  const char* name;
  std::string command;  // {a}, {b}: binary inputs; {out}: the image
  std::size_t sizeA;
  std::size_t sizeB;  // 0: no second input
  Touch touch;
  const char* mustContain;  // a record type the image must hold, such as "\nS3"
};

const ToolImage kS3Images[] = {
    {"objcopy, 16-byte records, CRLF",
     "objcopy -I binary -O srec --change-addresses 0x1040004 --srec-len=16 --srec-forceS3 {a} "
     "{out}",
     20000, 0, Touch::kNone, "\r\nS7"},
    {"objcopy, 13-byte records padded to 16",
     "objcopy -I binary -O srec --change-addresses 0x1040004 --srec-len=13 --srec-forceS3 {a} "
     "{out}",
     9999, 0, Touch::kNone, "\nS3"},
    {"objcopy, 1-byte records padded to 4",
     "objcopy -I binary -O srec --change-addresses 0x1040004 --srec-len=1 --srec-forceS3 {a} {out}",
     301, 0, Touch::kNone, "\nS3"},
    {"objcopy, 120-byte records: the longest line a read holds",
     "objcopy -I binary -O srec --change-addresses 0x1040004 --srec-len=120 --srec-forceS3 {a} "
     "{out}",
     30001, 0, Touch::kNone, "\nS3"},
    {"objcopy, lower case",
     "objcopy -I binary -O srec --change-addresses 0x1040004 --srec-len=13 --srec-forceS3 {a} "
     "{out}",
     5003, 0, Touch::kLowerCase, "\ns3"},
    {"srec_cat, 7-byte records, LF, S5 and S7",
     "srec_cat {a} -binary -offset 0x1040004 -o {out} -motorola -address-length=4 -obs=7 "
     "-esa=0x1040004",
     5001, 0, Touch::kNone, "\nS5"},
    {"srec_cat, S8 and S9 lines mixed in",
     "srec_cat {a} -binary -offset 0x1040004 -o {out} -motorola -address-length=4 -obs=7 "
     "-esa=0x1040004",
     777, 0, Touch::kExtraRecords, "\nS9"},
    {"srec_cat, two blocks up to the last flash byte, 32-byte records, CRLF",
     "srec_cat {a} -binary -offset 0x1040004 {b} -binary -offset 0x10FF000 -o {out} -motorola "
     "-address-length=4 -obs=32 -CRLF",
     3000, 4096, Touch::kNone, "\r\nS3"},
};

// Makes the image of `c` in `dir`; returns its path and the reference binary
// that objcopy reads from the same records.
std::filesystem::path MakeToolImage(const test::TempDir& dir, const ToolImage& c,
                                    Bytes& reference) {
  auto a = dir.path() / "a.bin";
  auto b = dir.path() / "b.bin";
  auto out = dir.path() / "image.srec";
  test::WriteBytes(a, test::RandomBytes(c.sizeA, 1));
  if (c.sizeB != 0) test::WriteBytes(b, test::RandomBytes(c.sizeB, 2));
  std::string command =
      Replace(Replace(Replace(c.command, "{a}", test::Quoted(a)), "{b}", test::Quoted(b)), "{out}",
              test::Quoted(out));
  EXPECT_TRUE(test::RunShell(command)) << command;
  auto referencePath = dir.path() / "reference.srec";
  std::filesystem::copy_file(out, referencePath);

  std::string text = test::ReadText(out);
  if (c.touch == Touch::kLowerCase) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    // objcopy reads lower-case digits but wants a capital 'S'.
    std::string readable = text;
    for (std::size_t at = 0; at < readable.size(); ++at) {
      if (readable[at] == 's' && (at == 0 || readable[at - 1] == '\n')) readable[at] = 'S';
    }
    test::WriteBytes(referencePath, Bytes(readable.begin(), readable.end()));
  } else if (c.touch == Touch::kExtraRecords) {
    auto lines = SplitLines(text);
    lines.insert(lines.begin() + 1, "S804010000FA\n");
    lines.insert(lines.begin() + static_cast<long>(lines.size() / 2), "S9030000FC\n");
    lines.push_back("S9030000FC\n");
    text.clear();
    for (const auto& l : lines) text += l;
  }
  test::WriteBytes(out, Bytes(text.begin(), text.end()));
  EXPECT_NE(("\n" + text).find(c.mustContain), std::string::npos) << "tool output not as intended";

  auto binary = test::SrecToBinary(referencePath);
  EXPECT_TRUE(binary.has_value());
  reference = binary.value_or(Bytes());
  return out;
}

TEST(ProgramFirmwareTest, ToolImagesEndUpInFlashByteForByte) {
  if (!HaveTools()) GTEST_SKIP() << "objcopy and srec_cat are needed";
  const SimState before = PreviousState();
  for (const auto& c : kS3Images) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    Bytes reference;
    auto image = MakeToolImage(dir, c, reference);
    ASSERT_FALSE(reference.empty());

    test::SimProbe probe({}, before);
    test::RecordingUi ui;
    ProgressMemory progress;
    StepTexts steps(ui, progress);
    ASSERT_EQ(ProgramFirmwareFile(probe.link, steps, image), kOk);

    // The flash: the marker, the image, erased flash after it; the other
    // sectors as they were.
    const SimState& after = probe.state();
    EXPECT_EQ(FlashRange(after, 0x1040000, 0x1040004),
              Bytes(FIRMWARE_MARKER.begin(), FIRMWARE_MARKER.end()));
    const auto imageEnd = static_cast<std::uint32_t>(kImageStart + reference.size());
    EXPECT_TRUE(FlashRange(after, kImageStart, imageEnd) == reference)
        << "flash differs from objcopy";
    EXPECT_EQ(FlashRange(after, imageEnd, kFirmwareEnd), Bytes(kFirmwareEnd - imageEnd, 0xFF));
    EXPECT_EQ(FlashRange(after, 0x1008000, 0x1040000), FlashRange(before, 0x1008000, 0x1040000));

    EXPECT_EQ(probe.ErasedSectors(),
              std::vector<std::uint32_t>(FIRMWARE_SECTORS.begin(), FIRMWARE_SECTORS.end()));
    auto programs = probe.Programs();
    ASSERT_FALSE(programs.empty());
    EXPECT_EQ(programs.back().first, kFirmwareMarkerAddress) << "the marker is the last write";
    EXPECT_EQ(programs.back().second, Bytes(FIRMWARE_MARKER.begin(), FIRMWARE_MARKER.end()));
    for (std::size_t i = 0; i + 1 < programs.size(); ++i) {
      EXPECT_EQ(programs[i].second.size() % 4, 0u);
      EXPECT_GE(programs[i].first, kImageStart) << "only the marker is written before the image";
    }
    EXPECT_EQ(ui.Status(), kPassed);
    ASSERT_FALSE(ui.progress.empty());
    // Progress counts the data that goes to the flash, not the file's characters.
    EXPECT_EQ(ui.progress.back().done, c.sizeA + c.sizeB);
    EXPECT_EQ(ui.progress.back().total, c.sizeA + c.sizeB);
  }
}

// S1 and S2 addresses cannot reach the firmware area: such images would
// write into the loader's area, so they are refused before the first command.
TEST(ProgramFirmwareTest, ToolImagesWithShortAddressesAreRefusedBeforeAnyCommand) {
  if (!HaveTools()) GTEST_SKIP() << "objcopy and srec_cat are needed";
  const ToolImage cases[] = {
      {"objcopy S1 with S9",
       "objcopy -I binary -O srec --change-addresses 0x0004 --srec-len=13 {a} {out}", 3001, 0,
       Touch::kNone, "\nS9"},
      {"srec_cat S2 with S5 and S8",
       "srec_cat {a} -binary -offset 0x10004 -o {out} -motorola -address-length=3 -obs=9 "
       "-esa=0x10004",
       2002, 0, Touch::kNone, "\nS8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    Bytes reference;
    auto image = MakeToolImage(dir, c, reference);
    const std::string text = test::ReadText(image);
    const char* dataType = std::string(c.name).find("S1") != std::string::npos ? "\nS1" : "\nS2";
    ASSERT_NE(text.find(dataType), std::string::npos);
    const std::uint32_t start = dataType[2] == '1' ? 0x0004 : 0x10004;

    VirtualClock clock;
    test::ScriptedDevice device(clock);
    std::map<std::uint32_t, std::uint8_t> memory;
    test::AnswerRequests(
        device, [&](std::span<const std::uint8_t> request) -> std::optional<Bytes> {
          Bytes r(request.begin(), request.end());
          if (r[0] == CMD_ERASE_SECTOR) return Bytes{CMD_ERASE_SECTOR, 0};
          if (r[0] == CMD_PROGRAM_MEMORY) {
            std::uint32_t address = test::BigEndian32(r, 1);
            for (std::size_t i = 7; i < r.size(); ++i) {
              auto [it, fresh] =
                  memory.try_emplace(address + static_cast<std::uint32_t>(i - 7), 0xFF);
              it->second &= r[i];
            }
            return Bytes{CMD_PROGRAM_MEMORY, 0, 0, 0, 0, 0};
          }
          return Bytes{r[0]};
        });
    LoaderLink link;
    link.clock = &clock;
    link.opener = test::OpenerFor(device);
    ASSERT_EQ(PortOpen(link, "x"), kOk);
    link.open = 1;

    test::RecordingUi ui;
    ProgressMemory progress;
    StepTexts steps(ui, progress);
    EXPECT_EQ(ProgramFirmwareFile(link, steps, image), kImageBad);
    EXPECT_TRUE(memory.empty()) << "a byte was written";
    EXPECT_EQ(ui.Status(), kFailed);
    const auto load = LoadFirmwareImage(image);
    ASSERT_FALSE(load);
    EXPECT_NE(load.error.reason.find("outside the firmware sectors"), std::string::npos);
    EXPECT_EQ(load.error.address, start);
  }
}

// ---------------------------------------------------------------------------
// Bad images: checked before anything is erased.

TEST(ProgramFirmwareTest, BadImagesLeaveTheFlashAsItWas) {
  if (!HaveTools()) GTEST_SKIP() << "objcopy and srec_cat are needed";
  test::TempDir dir;
  auto bin = dir.path() / "fw.bin";
  test::WriteBytes(bin, test::RandomBytes(4000, 7));
  auto goodPath = dir.path() / "good.srec";
  auto longPath = dir.path() / "long.srec";
  ASSERT_TRUE(
      test::RunShell("objcopy -I binary -O srec --change-addresses 0x1040004 --srec-len=16 "
                     "--srec-forceS3 " +
                     test::Quoted(bin) + " " + test::Quoted(goodPath)));
  ASSERT_TRUE(
      test::RunShell("objcopy -I binary -O srec --change-addresses 0x1040004 --srec-len=121 "
                     "--srec-forceS3 " +
                     test::Quoted(bin) + " " + test::Quoted(longPath)));
  const std::string good = test::ReadText(goodPath);
  const auto lines = SplitLines(good);
  ASSERT_GT(lines.size(), 100u);
  auto joined = [&](std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) text += lines[i];
    return text;
  };
  const std::size_t mid = lines.size() / 2;
  std::string badChecksum = lines[mid];
  badChecksum[badChecksum.size() - 3] = badChecksum[badChecksum.size() - 3] == '0' ? '1' : '0';

  const struct {
    const char* name;
    std::string contents;
  } cases[] = {
      {"blank line in the middle", joined(0, mid) + "\r\n" + joined(mid, lines.size())},
      {"bad checksum", joined(0, mid) + badChecksum + joined(mid + 1, lines.size())},
      {"last line cut short", good.substr(0, good.size() - 6)},
      {"last line without its line end", good.substr(0, good.size() - 2)},
      {"over-long line", test::ReadText(longPath)},
      {"empty file", ""},
      {"no data record at all", lines.front() + lines.back()},
      {"Ctrl-Z before the first record", "\x1A" + good},
      {"text that is no S-record", "hello\r\n"},
  };
  const SimState before = PreviousState();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir.Write("bad.srec", c.contents);
    test::SimProbe probe({}, before);
    test::RecordingUi ui;
    ProgressMemory progress;
    StepTexts steps(ui, progress);
    EXPECT_EQ(ProgramFirmwareFile(probe.link, steps, path), kImageBad);
    EXPECT_TRUE(probe.state() == before) << "the flash changed";
    EXPECT_TRUE(probe.requests.empty()) << "a command was sent";
    EXPECT_EQ(ui.statusTexts, std::vector<std::string>{kFailed});
  }
}

// The image is read once: what was checked is what is programmed, whatever
// happens to the file meanwhile.
class RewritingUi : public test::RecordingUi {
 public:
  RewritingUi(std::filesystem::path path, std::string later)
      : path_(std::move(path)), later_(std::move(later)) {}
  void OnProgress(StepPhase phase, unsigned long long done, unsigned long long total) override {
    RecordingUi::OnProgress(phase, done, total);
    if (phase == StepPhase::kFirmwareProgram && !rewritten_) {
      rewritten_ = true;
      test::WriteBytes(path_, Bytes(later_.begin(), later_.end()));
    }
  }

 private:
  std::filesystem::path path_;
  std::string later_;
  bool rewritten_ = false;
};

TEST(ProgramFirmwareTest, AFileChangedWhileProgrammingDoesNotChangeWhatIsProgrammed) {
  const std::string good =
      "S30901040004A1A2A3A463\n"
      "S30901080000B1B2B3B423\n"
      "S70501040004F1\n";
  const std::string laterTexts[] = {"S30901040004A1A2A3A463\nS3090108zz00B1B2B3B423\n", "",
                                    "S70501040004F1\n"};
  for (const auto& later : laterTexts) {
    SCOPED_TRACE(later);
    test::TempDir dir;
    auto path = dir.Write("fw.srec", good);
    test::SimProbe probe({}, PreviousState());
    RewritingUi ui(path, later);
    ProgressMemory progress;
    StepTexts steps(ui, progress);
    EXPECT_EQ(ProgramFirmwareFile(probe.link, steps, path), kOk);
    EXPECT_EQ(ui.Status(), kPassed);
    const std::vector<std::uint32_t> programmed = ProgrammedAddresses(probe);
    EXPECT_EQ(programmed, (std::vector<std::uint32_t>{0x1040004, 0x1080000, 0x1040000}));
  }
}

TEST(ProgramFirmwareTest, MissingImageChangesNothingAndWritesNoText) {
  test::TempDir dir;
  std::filesystem::create_directory(dir.path() / "QVXPQ3FW.107");
  dir.Write("QVXPQ3FW.106", "S30601040004AA46\r\n");  // exists, but 105 is asked for
  const std::uint16_t versions[] = {0, 256, 105, 107};
  const SimState before = PreviousState();
  for (std::uint16_t version : versions) {
    SCOPED_TRACE(version);
    test::SimProbe probe({}, before);
    test::RecordingUi ui;
    ProgressMemory progress;
    StepTexts steps(ui, progress);
    EXPECT_EQ(ProgramFirmwareFile(probe.link, steps,
                                  MakeImagePath(kFirmwareImageBase, version, dir.path())),
              kImageBad);
    EXPECT_TRUE(probe.state() == before);
    EXPECT_TRUE(probe.requests.empty());
    EXPECT_TRUE(ui.statusTexts.empty());
  }
}

// ---------------------------------------------------------------------------
// The run itself.

TEST(ProgramFirmwareTest, PadsRecordsToWholeWordsAndSendsNothingForOtherLines) {
  test::TempDir dir;
  // S0 header, 5 bytes at 0x1040010, 8 bytes at 0x1040020, S5 count, S7 end.
  const std::string image =
      "S00600004844521B\n"
      "S30A010400101122334455E1\n"
      "S30D010400200102030405060708A9\n"
      "S5030002FA\n"
      "S70501040004F1\n";
  auto path = dir.Write("QVXPQ3FW.105", image);
  test::SimProbe probe;
  test::RecordingUi ui;
  ProgressMemory progress;
  StepTexts steps(ui, progress);
  ASSERT_EQ(
      ProgramFirmwareFile(probe.link, steps, MakeImagePath(kFirmwareImageBase, 105, dir.path())),
      kOk);

  const std::vector<std::pair<std::uint32_t, Bytes>> expected = {
      {0x1040010, {0x11, 0x22, 0x33, 0x44, 0x55, 0xFF, 0xFF, 0xFF}},
      {0x1040020, {1, 2, 3, 4, 5, 6, 7, 8}},
      {0x1040000, {0xAA, 0x55, 0x55, 0xAA}},
  };
  EXPECT_EQ(probe.Programs(), expected);
  // Progress in data bytes (5 of 13, then all 13), only when the percentage
  // moves: the lines without data move nothing, and the first run of the
  // program shows no 0%.
  const std::vector<std::string> texts = {"Firmware: Erasing Flash ...",
                                          "Firmware: Programming Flash ...",
                                          "Firmware: Programming Flash ... ( 38% )",
                                          "Firmware: Programming Flash ... ( 100% )", kPassed};
  EXPECT_EQ(ui.statusTexts, texts);
  EXPECT_EQ(progress.percentage, 100);
}

// A stop request is honoured before the next record and before the marker:
// the firmware is never marked valid by a run that was stopped.
class StoppingUi : public test::RecordingUi {
 public:
  StoppingUi(std::atomic<bool>& stop, std::size_t afterRecords)
      : stop_(stop), after_(afterRecords) {}
  void OnProgress(StepPhase phase, unsigned long long done, unsigned long long total) override {
    RecordingUi::OnProgress(phase, done, total);
    if (++seen_ >= after_) stop_ = true;
  }

 private:
  std::atomic<bool>& stop_;
  std::size_t after_;
  std::size_t seen_ = 0;
};

TEST(ProgramFirmwareTest, AStopRequestEndsTheRunWithoutTheMarker) {
  test::TempDir dir;
  auto path = dir.Write("fw.srec",
                        "S30901040004A1A2A3A463\n"
                        "S30901080000B1B2B3B423\n");
  for (std::size_t after : {1u, 2u}) {
    SCOPED_TRACE(after);
    test::SimProbe probe({}, PreviousState());
    std::atomic<bool> stop{false};
    probe.link.stopRequest = &stop;
    StoppingUi ui(stop, after);
    ProgressMemory progress;
    StepTexts steps(ui, progress);
    EXPECT_EQ(ProgramFirmwareFile(probe.link, steps, path), kStopped);
    EXPECT_EQ(ui.Status(), kFailed);
    const std::vector<std::uint32_t> programmed = ProgrammedAddresses(probe);
    EXPECT_EQ(programmed.size(), after) << "a record after the stop, or the marker";
    EXPECT_EQ(std::count(programmed.begin(), programmed.end(), kFirmwareMarkerAddress), 0);
  }
}

TEST(ProgramFirmwareTest, LoaderFailuresStopTheRun) {
  test::TempDir dir;
  // Three records, one per firmware sector, and an end record.
  auto path = dir.Write("fw.srec",
                        "S30901040004A1A2A3A463\n"
                        "S30901080000B1B2B3B423\n"
                        "S309010C0000C1C2C3C4DF\n"
                        "S70501040004F1\n");
  const struct {
    const char* name;
    SimFaults faults;
    StatusCode expected;
    const char* finalText;
    std::vector<std::uint32_t> erased;
    std::vector<std::uint32_t> programmed;  // addresses, in order
  } cases[] = {
      {"first erase fails",
       {.eraseFailSector = 0x1040000},
       kEraseFailed,
       "Firmware: Erasing Flash ... failed!",
       {0x1040000},
       {}},
      {"third erase fails",
       {.eraseFailSector = 0x10C0000},
       kEraseFailed,
       "Firmware: Erasing Flash ... failed!",
       {0x1040000, 0x1080000, 0x10C0000},
       {}},
      {"a record fails",
       {.programFailRange = std::pair{0x1080000u, 0x1080003u}},
       kProgramFailed,
       kFailed,
       {0x1040000, 0x1080000, 0x10C0000},
       {0x1040004, 0x1080000}},
      {"the marker fails",
       {.programFailRange = std::pair{0x1040000u, 0x1040003u}},
       kProgramFailed,
       kFailed,
       {0x1040000, 0x1080000, 0x10C0000},
       {0x1040004, 0x1080000, 0x10C0000, 0x1040000}},
  };
  const SimState before = PreviousState();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::SimProbe probe({.faults = c.faults}, before);
    test::RecordingUi ui;
    ProgressMemory progress;
    StepTexts steps(ui, progress);
    EXPECT_EQ(ProgramFirmwareFile(probe.link, steps, path), c.expected);
    EXPECT_EQ(ui.Status(), c.finalText);
    EXPECT_EQ(probe.ErasedSectors(), c.erased);
    const std::vector<std::uint32_t> programmed = ProgrammedAddresses(probe);
    EXPECT_EQ(programmed, c.programmed);
    if (c.expected == kEraseFailed) {
      // The sectors after the failing one keep their firmware.
      for (std::uint32_t sector : FIRMWARE_SECTORS) {
        if (std::find(c.erased.begin(), c.erased.end(), sector) != c.erased.end()) continue;
        EXPECT_EQ(FlashRange(probe.state(), sector, sector + 0x100),
                  FlashRange(before, sector, sector + 0x100));
      }
    }
    EXPECT_NE(FlashRange(probe.state(), 0x1040000, 0x1040004),
              Bytes(FIRMWARE_MARKER.begin(), FIRMWARE_MARKER.end()));
  }
}

// Packed writes against loaders that take them, refuse them, or take them
// and write something else: each run ends with the flash equal to the image
// and the marker as the last write.
// Two 16-byte records, a gap, forty records from 0x1040100, and four in the
// second sector: packed into 256 bytes, the commands are 0x1040004 (32 bytes),
// 0x1040100, 0x1040200, 0x1040300 (128) and 0x1080000 (64).
std::string PackedImageText() {
  std::string text;
  auto records = [&text](std::uint32_t address, int count) {
    for (int i = 0; i < count; ++i, address += 16) {
      text += test::S3(address, test::RandomBytes(16, address));
    }
  };
  records(0x1040004, 2);
  records(0x1040100, 40);
  records(0x1080000, 4);
  return text;
}

TEST(ProgramFirmwareTest, PackedWritesFallBackToOneCommandPerRecordWhenNotTaken) {
  test::TempDir dir;
  const ImageLoad<FirmwareImage> image = LoadFirmwareImage(dir.Write("fw.srec", PackedImageText()));
  ASSERT_TRUE(image);
  const SimFlash expected = test::UpdatedFlash(*image.image);
  std::vector<std::pair<std::uint32_t, std::size_t>> oneByOne;  // every record as its own command
  for (const FirmwareRecord& record : image.image->records)
    oneByOne.emplace_back(record.address, 16);

  using Reason = PackedFallback::Reason;
  const struct Case {
    const char* name;
    std::uint32_t loaderLimit;
    bool spoilFirst256;  // the loader writes the first command at 0x1040100 wrong
    std::vector<std::pair<std::uint32_t, std::size_t>> writes;  // before the marker
    std::optional<Reason> fellBack;
    std::optional<std::uint32_t> erasedAgain;
    std::size_t readBacks;  // memory reads
  } cases[] = {
      // Each command longer than any taken before is read back: 32, then 256 bytes.
      {"the loader takes them",
       0,
       false,
       {{0x1040004, 32}, {0x1040100, 256}, {0x1040200, 256}, {0x1040300, 128}, {0x1080000, 64}},
       std::nullopt,
       std::nullopt,
       2},
      // Nothing was written: no erase, the records from the refused command on one by one.
      {"the loader refuses commands over 64 bytes",
       64,
       false,
       {},
       Reason::kRefused,
       std::nullopt,
       2},
      // Something was written: the sector is erased again (and the command's
      // bytes read back as erased), its first two records, programmed before,
      // go out again one by one, and before the marker every record of the
      // sector is read back (0x1040004 and 0x1040100 as two reads).
      {"the loader writes a packed command wrong",
       0,
       true,
       {},
       Reason::kReadBackDiffers,
       0x1040000,
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::SimProbe probe({.faults = {.maxProgramBytes = c.loaderLimit}});
    bool spoiled = false;
    probe.afterWrite = [&] {
      // Just after the loader wrote the first command at 0x1040100.
      if (!c.spoilFirst256 || spoiled || probe.state().flash.At(0x1040100) == 0xFF) return;
      probe.state().flash.Set(0x1040109, 0x00);
      spoiled = true;
    };
    std::vector<PackedFallback> told;
    FirmwareRunOptions options;
    options.packedBytes = 256;
    options.onFallback = [&told](const PackedFallback& fallback) { told.push_back(fallback); };
    const FirmwareRunResult run =
        ProgramFirmwareImage(probe.link, NoStepReport(), *image.image, options);
    ASSERT_EQ(run.status, kOk);

    auto writes = probe.Programs();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().first, kFirmwareMarkerAddress) << "the marker is the last write";
    writes.pop_back();
    std::vector<std::pair<std::uint32_t, std::size_t>> sent;
    for (const auto& w : writes) sent.emplace_back(w.first, w.second.size());
    if (!c.fellBack) {
      EXPECT_EQ(sent, c.writes);
      EXPECT_TRUE(told.empty());
      EXPECT_FALSE(run.fallback);
    } else {
      // The packed commands up to the one not taken, then record by record from it on.
      const std::vector<std::pair<std::uint32_t, std::size_t>> start = {{0x1040004, 32},
                                                                        {0x1040100, 256}};
      auto want = start;
      want.insert(want.end(), oneByOne.begin() + (c.erasedAgain ? 0 : 2), oneByOne.end());
      EXPECT_EQ(sent, want);
      ASSERT_EQ(told.size(), 1u);
      ASSERT_TRUE(run.fallback);
      EXPECT_EQ(run.fallback->reason, *c.fellBack);
      EXPECT_EQ(run.fallback->address, 0x1040100u);
      EXPECT_EQ(run.fallback->length, 256u);
      EXPECT_EQ(run.fallback->erasedSector, c.erasedAgain);
      EXPECT_EQ(told[0].reason, *c.fellBack);
    }
    EXPECT_EQ(run.programCommands, sent.size());
    std::vector<std::uint32_t> erased = {0x1040000, 0x1080000, 0x10C0000};
    if (c.erasedAgain) erased.push_back(*c.erasedAgain);
    EXPECT_EQ(probe.ErasedSectors(), erased);
    EXPECT_EQ(probe.RequestsOf(CMD_READ_MEMORY).size(), c.readBacks);
    EXPECT_TRUE(probe.state().flash == expected) << "the flash differs from the image";
  }
}

// Loaders that report success for what they did not do, met by a packed
// command that read back wrong: the run must not mark firmware whose writes
// after the fallback, or the sector's second erase, were never confirmed.
TEST(ProgramFirmwareTest, WritesAfterAPackedFallbackAreConfirmedBeforeTheMarker) {
  test::TempDir dir;
  const ImageLoad<FirmwareImage> image = LoadFirmwareImage(dir.Write("fw.srec", PackedImageText()));
  ASSERT_TRUE(image);
  using Range = std::pair<std::uint32_t, std::uint32_t>;
  const struct Case {
    const char* name;
    SimFaults faults;
    bool spoilFirst256;  // the loader writes the command at 0x1040100 wrong
    StatusCode status;
    std::uint32_t address;
    std::optional<std::uint32_t> erasedAgain;
  } cases[] = {
      // The packed command writes nothing, and nor does the same record sent alone.
      {"programs ignored in a range",
       {.programIgnoreRange = Range{0x1040100, 0x1040103}},
       false,
       kProgramFailed,
       0x1040100,
       std::nullopt},
      // The sector is erased again and programmed right up to one record the
      // loader ignores, after the fallback.
      {"a later record of the sector ignored",
       {.programIgnoreRange = Range{0x1040300, 0x1040303}},
       true,
       kProgramFailed,
       0x1040300,
       0x1040000},
      // The second erase reports success and leaves the bytes written.
      {"erasing ignored", {.eraseIgnored = true}, true, kEraseFailed, 0x1040000, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::SimProbe probe({.faults = c.faults});
    bool spoiled = false;
    probe.afterWrite = [&] {
      if (!c.spoilFirst256 || spoiled || probe.state().flash.At(0x1040100) == 0xFF) return;
      probe.state().flash.Set(0x1040109, 0x00);
      spoiled = true;
    };
    FirmwareRunOptions options;
    options.packedBytes = 256;
    const FirmwareRunResult run =
        ProgramFirmwareImage(probe.link, NoStepReport(), *image.image, options);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.address, c.address);
    ASSERT_TRUE(run.fallback);
    EXPECT_EQ(run.fallback->reason, PackedFallback::Reason::kReadBackDiffers);
    EXPECT_EQ(run.fallback->erasedSector, c.erasedAgain) << "an erase told that did not erase";
    const std::vector<std::uint32_t> programmed = ProgrammedAddresses(probe);
    EXPECT_EQ(std::count(programmed.begin(), programmed.end(), kFirmwareMarkerAddress), 0)
        << "the marker was written";
  }
}

// Records whose length is no multiple of four (objcopy --srec-len=27): their
// data is contiguous, so packed commands join them and pad once at the end.
// 40 KiB took 1,518 commands one per record; packed, the flash must be the
// same in a few dozen.
TEST(ProgramFirmwareTest, PackedWritesJoinRecordsOfAnyLength) {
  test::TempDir dir;
  const Bytes data = test::RandomBytes(40 * 1024, 27);
  std::string text;
  for (std::size_t at = 0; at < data.size(); at += 27) {
    const std::size_t n = std::min<std::size_t>(27, data.size() - at);
    text += test::S3(
        kImageStart + static_cast<std::uint32_t>(at),
        Bytes(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n)));
  }
  const ImageLoad<FirmwareImage> image = LoadFirmwareImage(dir.Write("fw27.srec", text));
  ASSERT_TRUE(image);
  const SimFlash expected = test::UpdatedFlash(*image.image);
  const struct {
    std::size_t packedBytes;
    std::uint32_t mostCommands;
  } cases[] = {{0, 1518}, {kDefaultPackedBytes, 60}, {kMaxPackedBytes, 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packedBytes);
    test::SimProbe probe;
    FirmwareRunOptions options;
    options.packedBytes = c.packedBytes;
    const FirmwareRunResult run =
        ProgramFirmwareImage(probe.link, NoStepReport(), *image.image, options);
    ASSERT_EQ(run.status, kOk);
    EXPECT_FALSE(run.fallback);
    EXPECT_LE(run.programCommands, c.mostCommands);
    EXPECT_TRUE(probe.state().flash == expected) << "the flash differs from the image";
    auto programs = probe.Programs();
    ASSERT_FALSE(programs.empty());
    EXPECT_EQ(programs.back().first, kFirmwareMarkerAddress) << "the marker is the last write";
    for (const auto& program : programs) EXPECT_EQ(program.second.size() % 4, 0u);
  }
}

TEST(EraseAllSectorsTest, ErasesInOrderAndStopsAtTheFirstFailure) {
  const std::vector<std::uint32_t> all(FLASH_SECTORS.begin(), FLASH_SECTORS.end());
  for (std::size_t failing = 0; failing <= all.size(); ++failing) {
    SCOPED_TRACE(failing);
    SimConfig config;
    if (failing < all.size()) config.faults.eraseFailSector = all[failing];
    const SimState before = PreviousState();
    test::SimProbe probe(config, before);
    EXPECT_EQ(EraseAllSectors(probe.link), failing < all.size() ? kEraseFailed : kOk);
    const std::size_t tried = std::min(failing + 1, all.size());
    EXPECT_EQ(probe.ErasedSectors(),
              std::vector<std::uint32_t>(all.begin(), all.begin() + static_cast<long>(tried)));
    for (std::size_t i = 0; i < all.size(); ++i) {
      std::uint8_t first = probe.state().flash.At(all[i]);
      if (i < failing)
        EXPECT_EQ(first, 0xFF) << "sector " << i << " not erased";
      else
        EXPECT_EQ(first, before.flash.At(all[i])) << "sector " << i << " touched";
    }
  }
}

}  // namespace
}  // namespace quorv
