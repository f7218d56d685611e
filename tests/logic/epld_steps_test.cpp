/*
 * Drives the EPLD logic steps and the two chains built from them, ProgramLogic and EraseEpldChain,
 * against a simulated probe. Each case configures SimFaults (a different device type, a
 * mismatching row, or a line that goes dead after a count of answered commands), runs a step or
 * chain, and checks the probe's resulting EPLD state, the commands it received, and what
 * RecordingUi kept: status texts, message boxes, wait-cursor depth and progress records. The steps
 * take a LoaderLink and a StepTexts over the UI, and a chain always ends by leaving ISP mode.
 * BytesToBitText and the update rules are checked at the end.
 */
#include "logic/epld_steps.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

#include "link/link_startup.h"
#include "logic/update_rules.h"
#include "tests/logic/jedec_fixture.h"
#include "tests/support/recording_ui.h"
#include "tests/support/sim_probe.h"
#include "tests/support/temp_dir.h"
#include "ui/step_texts.h"

namespace quorv {
namespace {

// The one box text every link failure produces, whatever step it hit.
constexpr const char* kCommFailed = "Communication with Quorv failed!";
constexpr const char* kUes = "B6001E7109";

// Integer division over 134 rows: row 1 gives 1 * 100 / 134 = 0, row 67 gives 50, row 133 gives
// 99, so 100% is never written.
std::string Percent(const char* step, std::size_t row) {
  return std::string("Logic: ") + step + " ... ( " + std::to_string(row * 100 / 134) + "% )";
}

// A probe whose EPLD holds the test map and its signature, in ISP mode.
SimState ProgrammedEpld() {
  // Device state that verifies against the test map and kUes, used where a test needs verify or
  // erase to meet a programmed part.
  SimState state;
  FuseMap map = test::TestFuseMap();
  for (std::size_t r = 0; r < FUSE_ROW_COUNT; ++r) state.epld.rows[r] = map[r];
  state.epld.ues = BytesToBitText(kUes);
  state.epld.isp = true;
  return state;
}

TEST(EpldStepsTest, UpdateChainProgramsAndVerifiesTheDevice) {
  test::TempDir dir;
  test::SimProbe probe;
  test::RecordingUi ui;
  StepTexts steps(ui);
  const ImageLoad<FuseMap> load = LoadFuseMap(dir.Write("COPJED20.109", test::MakeJedec()));
  ASSERT_TRUE(load);
  const FuseMap& map = *load.image;
  // Gives "B6001E7109", the same text UpdateRulesTest checks.
  const std::string ues = MakeUesText(109);

  EXPECT_TRUE(EnterIspMode(probe.link, steps));
  EXPECT_TRUE(CheckEpldType(probe.link, steps));
  EXPECT_TRUE(EraseEpld(probe.link, steps));
  EXPECT_TRUE(ProgramFuseMap(probe.link, steps, map, ues));
  EXPECT_TRUE(VerifyFuseMap(probe.link, steps, map, ues));
  EXPECT_TRUE(probe.state().epld.isp);
  EXPECT_TRUE(LeaveIspMode(probe.link, steps));

  const SimEpld& epld = probe.state().epld;
  EXPECT_FALSE(epld.isp);
  for (std::size_t r = 0; r < FUSE_ROW_COUNT; ++r) EXPECT_EQ(epld.rows[r], map[r]) << "row " << r;
  EXPECT_EQ(epld.ues, BytesToBitText("B6001E7109"));
  // The logic word 7109 decodes to version 109, the number passed to MakeUesText.
  EXPECT_EQ(probe.state().LogicWord(), 7109);

  // Every row writes its percentage: 0% after rows 0 and 1, 99% at the end, never 100%.
  std::vector<std::string> texts = {"Logic: Erasing ...", "Logic: Programming ..."};
  // The expected list has 2 + 134 + 1 + 134 = 271 texts, one per row in each pass.
  for (std::size_t r = 0; r < 134; ++r) texts.push_back(Percent("Programming", r));
  texts.push_back("Logic: Verifying ...");
  for (std::size_t r = 0; r < 134; ++r) texts.push_back(Percent("Verifying", r));
  EXPECT_EQ(ui.statusTexts, texts);
  EXPECT_EQ(texts[2], "Logic: Programming ... ( 0% )");
  EXPECT_EQ(texts[3], "Logic: Programming ... ( 0% )");
  EXPECT_EQ(texts[135], "Logic: Programming ... ( 99% )");
  EXPECT_TRUE(ui.messages.empty());
  // One wait per step call: six steps, six begins, all ended.
  EXPECT_EQ(ui.waitBegins, 6);
  EXPECT_EQ(ui.waitDepth, 0);
  // 134 program rows then 134 verify rows; index 133 is the last program row and 267 the last
  // verify row.
  ASSERT_EQ(ui.progress.size(), 268u);
  EXPECT_EQ(ui.progress[133].phase, StepPhase::kEpldProgram);
  EXPECT_EQ(ui.progress[133].done, 134u);
  EXPECT_EQ(ui.progress[267].phase, StepPhase::kEpldVerify);
  EXPECT_EQ(ui.progress[267].total, 134u);
}

// The modes a chain asked for, in order (1 enter, 0 leave); the link's
// retries of one request count once.
std::vector<int> IspModes(const test::SimProbe& probe) {
  // Equal neighbours collapse, so a request the link sends three times on retry counts once; -1
  // marks a request with no mode byte.
  std::vector<int> modes;
  for (const auto& r : probe.RequestsOf(CMD_SET_ISP)) {
    const int mode = r.size() > 1 ? r[1] : -1;
    if (modes.empty() || modes.back() != mode) modes.push_back(mode);
  }
  return modes;
}

// The chains the dialog and quorvctl share (through the update and erase
// actions): ISP mode is left whatever happened, and a failed leave does not
// undo a pass but is kept apart for the action to judge.
TEST(EpldStepsTest, ProgramLogicLeavesIspModeWhateverHappened) {
  const FuseMap map = test::TestFuseMap();
  // Enter, type, erase, 134 rows, signature, 134 row reads, signature read: 273 answered commands,
  // so only the leave request goes unanswered.
  constexpr std::uint32_t kCommandsBeforeLeave = 1 + 1 + 1 + 134 + 1 + 134 + 1;
  const struct {
    const char* name;
    std::uint8_t deviceType;
    std::optional<std::size_t> mismatchRow;
    std::uint32_t closeAfter;
    StatusCode expected;
    bool leaveFailed;
    std::vector<std::string> messages;
  } cases[] = {
      {"passes", kSimIspLsiType, std::nullopt, 0, kOk, false, {}},
      {"wrong device type",
       5,
       std::nullopt,
       0,
       kProgramFailed,
       false,
       {"Logic: Unknown ispLSI device type!"}},
      {"verify differs",
       kSimIspLsiType,
       7,
       0,
       kProgramFailed,
       false,
       {"Logic: Fuse map programmed verification failed!"}},
      {"leaving fails",
       kSimIspLsiType,
       std::nullopt,
       kCommandsBeforeLeave,
       kOk,
       true,
       {kCommFailed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimConfig config;
    config.faults.deviceType = c.deviceType;
    config.faults.programmedMismatchRow = c.mismatchRow;
    config.faults.closeAfter = c.closeAfter;
    test::SimProbe probe(config);
    test::RecordingUi ui;
    StepTexts texts(ui);
    const LogicResult result = ProgramLogic(probe.link, texts, map, 109);
    EXPECT_EQ(result.status, c.expected);
    EXPECT_EQ(result.ispLeave != kOk, c.leaveFailed);
    EXPECT_EQ(ui.MessageTexts(), c.messages);
    // Every case, failed ones included, sends an enter then a leave.
    EXPECT_EQ(IspModes(probe), (std::vector<int>{1, 0}));
    EXPECT_EQ(ui.waitDepth, 0);
    if (c.expected == kOk) {
      EXPECT_EQ(probe.state().LogicWord(), 7109);
    }
    // With a dead line the leave never reaches the simulated device, so its ISP flag is only
    // checked when nothing closes the line.
    if (c.closeAfter == 0) {
      EXPECT_FALSE(probe.state().epld.isp);
    }
  }
}

TEST(EpldStepsTest, EraseEpldChainLeavesIspModeWhateverHappened) {
  const struct {
    const char* name;
    std::uint8_t deviceType;
    std::uint32_t closeAfter;
    StatusCode expected;
    std::vector<std::string> messages;
    std::size_t erases;
  } cases[] = {
      {"passes", kSimIspLsiType, 0, kOk, {}, 1},
      {"wrong device type", 5, 0, kEraseFailed, {"Logic: Unknown ispLSI device type!"}, 0},
      {"leaving fails", kSimIspLsiType, 3, kOk, {kCommFailed}, 1},
  };
  // closeAfter 3 answers enter, type and erase, so only the leave fails; with a wrong type no
  // erase is sent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimConfig config;
    config.faults.deviceType = c.deviceType;
    config.faults.closeAfter = c.closeAfter;
    test::SimProbe probe(config, ProgrammedEpld());
    test::RecordingUi ui;
    StepTexts texts(ui);
    EXPECT_EQ(EraseEpldChain(probe.link, texts).status, c.expected);
    EXPECT_EQ(ui.MessageTexts(), c.messages);
    EXPECT_EQ(IspModes(probe), (std::vector<int>{1, 0}));
    EXPECT_EQ(probe.RequestsOf(CMD_ERASE_EPLD).size(), c.erases);
    EXPECT_EQ(ui.waitDepth, 0);
  }
}

// Verification stops at the first mismatching row, so the last status names that row; the
// signature is checked only after all rows, leaving the status at row 133.
TEST(EpldStepsTest, VerifyNamesTheFirstDifference) {
  const char* programmedFailed = "Logic: Fuse map programmed verification failed!";
  const char* erasedFailed = "Logic: Fuse map erased verification failed!";
  const char* uesFailed = "Logic: UES verify failed!";
  const struct {
    const char* name;
    SimFaults faults;
    std::function<void(SimState&)> spoil;
    const char* uesText;
    const char* message;
    std::string lastStatus;
  } cases[] = {
      {"programmed reading of row 5",
       {.programmedMismatchRow = 5},
       nullptr,
       kUes,
       programmedFailed,
       Percent("Verifying", 5)},
      {"erased reading of row 70",
       {.erasedMismatchRow = 70},
       nullptr,
       kUes,
       erasedFailed,
       Percent("Verifying", 70)},
      {"both readings of row 9: programmed first",
       {.programmedMismatchRow = 9, .erasedMismatchRow = 9},
       nullptr,
       kUes,
       programmedFailed,
       Percent("Verifying", 9)},
      {"last row",
       {.erasedMismatchRow = 133},
       nullptr,
       kUes,
       erasedFailed,
       Percent("Verifying", 133)},
      {"signature in the device differs",
       {},
       [](SimState& s) { s.epld.ues = BytesToBitText("B6001E7108"); },
       kUes,
       uesFailed,
       Percent("Verifying", 133)},
      {"signature expected differs",
       {},
       nullptr,
       "B6001E7110",
       uesFailed,
       Percent("Verifying", 133)},
  };
  const FuseMap map = test::TestFuseMap();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // spoil changes the device's copy before the probe starts; a null spoil leaves the programmed
    // state.
    SimState state = ProgrammedEpld();
    if (c.spoil) c.spoil(state);
    test::SimProbe probe({.faults = c.faults}, state);
    test::RecordingUi ui;
    StepTexts texts(ui);
    const LogicResult result = VerifyFuseMap(probe.link, texts, map, c.uesText);
    EXPECT_EQ(result.status, kProgramFailed);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{c.message});
    EXPECT_EQ(ui.Status(), c.lastStatus);
    EXPECT_EQ(ui.waitDepth, 0);
  }
}

// Each step against a line that fails at a chosen command; the progress
// text of the failing row is still written before the box.
TEST(EpldStepsTest, CommunicationFailuresGiveOneBoxWithoutTheWaitCursor) {
  using Step = std::function<LogicResult(LoaderLink&, StepReport&)>;
  const FuseMap map = test::TestFuseMap();
  const Step program = [&](LoaderLink& l, StepReport& r) {
    return ProgramFuseMap(l, r, map, kUes);
  };
  const Step verify = [&](LoaderLink& l, StepReport& r) { return VerifyFuseMap(l, r, map, kUes); };
  const struct {
    const char* name;
    Step step;
    std::uint32_t closeAfter;  // commands answered before the line goes dead; 0: closed link
    std::string lastStatus;    // "" when the step writes none
  } cases[] = {
      {"enter ISP", EnterIspMode, 0, ""},
      {"leave ISP", LeaveIspMode, 0, ""},
      {"device type", CheckEpldType, 0, ""},
      {"erase", EraseEpld, 0, "Logic: Erasing ..."},
      {"program, row 0", program, 0, Percent("Programming", 0)},
      {"program, row 41", program, 41, Percent("Programming", 41)},
      {"program, signature", program, 134, Percent("Programming", 133)},
      {"verify, row 0", verify, 0, Percent("Verifying", 0)},
      {"verify, row 20", verify, 20, Percent("Verifying", 20)},
      {"verify, signature", verify, 134, Percent("Verifying", 133)},
  };
  // closeAfter 0 closes the link outright, so the step's first command fails; otherwise row N
  // fails after N answered commands.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::SimProbe probe({.faults = {.closeAfter = c.closeAfter}}, ProgrammedEpld());
    if (c.closeAfter == 0) LinkClose(probe.link);
    test::RecordingUi ui;
    StepTexts texts(ui);
    const LogicResult result = c.step(probe.link, texts);
    EXPECT_NE(result.status, kOk);
    EXPECT_EQ(result.message, kCommFailed);
    EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{kCommFailed});
    // The box is shown after the wait cursor has ended, not under it.
    EXPECT_EQ(ui.messages[0].waitDepth, 0);
    EXPECT_EQ(ui.Status(), c.lastStatus);
    EXPECT_EQ(ui.waitBegins, 1);
    EXPECT_EQ(ui.waitDepth, 0);
  }
}

// Only type 19 passes; 18 and 20 show that neighbouring values are refused.
TEST(EpldStepsTest, OnlyTheIspLsiDeviceTypeIsAccepted) {
  const struct {
    std::uint8_t type;
    int expected;
  } cases[] = {{19, 1}, {18, 0}, {20, 0}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.type});
    SimState state;
    state.epld.isp = true;
    test::SimProbe probe({.faults = {.deviceType = c.type}}, state);
    test::RecordingUi ui;
    StepTexts texts(ui);
    EXPECT_EQ(static_cast<bool>(CheckEpldType(probe.link, texts)), c.expected != 0);
    EXPECT_EQ(ui.MessageTexts(),
              c.expected ? std::vector<std::string>{}
                         : std::vector<std::string>{"Logic: Unknown ispLSI device type!"});
    // CheckEpldType by itself never sends an erase, whatever the type.
    EXPECT_TRUE(probe.RequestsOf(CMD_ERASE_EPLD).empty());
  }
}

TEST(EpldStepsTest, AnIncompleteMapIsRefusedBeforeAnyCommand) {
  // One row one character short, and a map of only 100 full rows; both must throw before any
  // request goes out or a wait begins.
  test::SimProbe probe({}, ProgrammedEpld());
  test::RecordingUi ui;
  StepTexts texts(ui);
  FuseMap shortRows = test::TestFuseMap();
  shortRows[50].pop_back();
  const FuseMap fewRows(100, std::string(240, '0'));
  for (const FuseMap* map : std::vector<const FuseMap*>{&shortRows, &fewRows}) {
    EXPECT_THROW(ProgramFuseMap(probe.link, texts, *map, kUes), std::invalid_argument);
    EXPECT_THROW(VerifyFuseMap(probe.link, texts, *map, kUes), std::invalid_argument);
  }
  EXPECT_TRUE(probe.requests.empty());
  EXPECT_EQ(ui.waitBegins, 0);
}

// Fifteen bytes give 120 bits, eight per byte, most significant first: 'B' gives 01000010, a
// shorter text is padded with '0' and bytes past the fifteenth are dropped.
TEST(BytesToBitTextTest, FifteenCharactersMostSignificantBitFirst) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", std::string(120, '0')},
      {"B", "01000010" + std::string(112, '0')},
      {"\xFF\x01", "1111111100000001" + std::string(104, '0')},
      {"B6001E7109",
       "01000010"
       "00110110"
       "00110000"
       "00110000"
       "00110001"
       "01000101"
       "00110111"
       "00110001"
       "00110000"
       "00111001" +
           std::string(40, '0')},
      {std::string(15, 'A') + "ignored",
       [] {
         std::string bits;
         for (int i = 0; i < 15; ++i) bits += "01000001";
         return bits;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(BytesToBitText(c.text), c.expected);
  }
}

// 300 gives 7000, the same as 0; the JEDEC base is COPJED21 only for a ten-character serial ending
// in uppercase 'C'.
TEST(UpdateRulesTest, SignatureBaseNameAndUpdateButton) {
  EXPECT_EQ(MakeUesText(109), "B6001E7109");
  EXPECT_EQ(MakeUesText(7), "B6001E7007");
  EXPECT_EQ(MakeUesText(0), "B6001E7000");
  EXPECT_EQ(MakeUesText(300), "B6001E7000");

  const struct {
    const char* serial;
    std::string_view base;
  } serials[] = {
      {"123456789C", "COPJED21"}, {"12345678C", "COPJED20"},   {"123456789c", "COPJED20"},
      {"12345678", "COPJED20"},   {"1234567890C", "COPJED20"}, {"", "COPJED20"},
  };
  for (const auto& s : serials) EXPECT_EQ(JedecBaseName(s.serial), s.base) << s.serial;

  // Equal pairs give false; raising the first to 106 or setting the third to 0 gives true; all
  // zeros give false.
  EXPECT_FALSE(UpdateRuleEnabled(105, 105, 109, 109));
  EXPECT_TRUE(UpdateRuleEnabled(106, 105, 109, 109));
  EXPECT_TRUE(UpdateRuleEnabled(105, 105, 0, 109));
  EXPECT_FALSE(UpdateRuleEnabled(0, 0, 0, 0));
}

// A line that goes silent is told by the link's code, not as the device
// refusing; only what the steps judge themselves gets the chain's own code.
TEST(EpldStepsTest, ChainsKeepTheCodeOfTheCommandThatFailed) {
  const FuseMap map = test::TestFuseMap();
  using Chain = std::function<LogicResult(LoaderLink&, StepReport&)>;
  const Chain program = [&](LoaderLink& l, StepReport& r) { return ProgramLogic(l, r, map, 109); };
  const Chain erase = [](LoaderLink& l, StepReport& r) { return EraseEpldChain(l, r); };
  const struct {
    const char* name;
    Chain chain;
    std::uint8_t deviceType;
    std::uint32_t closeAfter;
    StatusCode expected;
  } cases[] = {
      {"program: silent while verifying", program, kSimIspLsiType, 3 + 134 + 1 + 20, kLinkNoReply},
      {"program: another device type", program, 5, 0, kProgramFailed},
      {"erase: silent at the erase", erase, kSimIspLsiType, 2, kLinkNoReply},
      {"erase: another device type", erase, 5, 0, kEraseFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimConfig config;
    config.faults.deviceType = c.deviceType;
    config.faults.closeAfter = c.closeAfter;
    test::SimProbe probe(config, ProgrammedEpld());
    test::RecordingUi ui;
    StepTexts texts(ui);
    EXPECT_EQ(c.chain(probe.link, texts).status, c.expected);
  }
}

}  // namespace
}  // namespace quorv
