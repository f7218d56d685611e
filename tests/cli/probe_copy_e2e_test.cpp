// quorvctl verify, backup and update --start, end to end against quorvsim: what the probe holds is
// set up in the simulator's state, and what the tool left there is read back from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "firmware/firmware_image.h"
#include "firmware/flash_map.h"
#include "logic/epld_steps.h"
#include "logic/jedec.h"
#include "logic/update_rules.h"
#include "sim/sim_state.h"
#include "tests/cli/cli_runner.h"
#include "tests/cli/sim_probe_fixture.h"
#include "tests/support/ctl_process.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/updated_flash.h"

namespace quorv {
namespace {

using nlohmann::json;
using test::Args;
using test::CliResult;
using test::Describe;
using test::ImagesDir;
using test::PortOf;
using test::Probe;
using test::ReadFile;
using test::RunCtl;
using test::UpdatedProbe;

// The command bytes of the requests a --trace shows, in order.
std::vector<int> TracedCommands(const std::string& err) {
  // A line counts only if it starts with "trace: " and holds " -> ". The words after the arrow are
  // read as hex bytes and the third is kept, so "trace: w -> AA 05 1F 00" yields 31. Lines with
  // fewer than three bytes are skipped, and a word that is not hex makes std::stoi throw.
  std::vector<int> commands;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(" -> ");
    if (line.rfind("trace: ", 0) != 0 || at == std::string::npos) continue;
    std::istringstream hex(line.substr(at + 4));
    std::vector<int> bytes;
    for (std::string byte; hex >> byte;) bytes.push_back(std::stoi(byte, nullptr, 16));
    if (bytes.size() > 2) commands.push_back(bytes[2]);
  }
  return commands;
}

// ---------------------------------------------------------------- verify

TEST(CliVerifyTest, MatchesOrNamesTheFirstDifferenceAndChangesNothing) {
  // Every variant copies this updated state and changes one thing, so each case expects one
  // verdict per image. UpdatedProbe(true) is used as it is, and verify is expected to find it
  // differing at 0x10C0100, where the image wants FF.
  const SimState updated = UpdatedProbe(false);
  SimState flipped = updated;
  // Writing the complement makes the byte differ, whatever it held.
  flipped.flash.Set(0x1041234, static_cast<std::uint8_t>(~updated.flash.At(0x1041234)));
  SimState unmarked = updated;
  // Only the second marker byte is erased, and the expected message names 0x1040001 with the
  // marker word's expected and found bytes.
  unmarked.flash.Set(kFirmwareMarkerAddress + 1, 0xFF);
  SimState rowChanged = updated;
  // Toggles one fuse between '1' and '0', so the logic differs at row 17, fuse 33 while the flash
  // still matches.
  rowChanged.epld.rows[17][33] = rowChanged.epld.rows[17][33] == '1' ? '0' : '1';
  SimState otherSignature = updated;
  // The EPLD is erased and then reprogrammed row by row from the updated fuses, so only the
  // signature programmed next differs from the images.
  otherSignature.epld.Erase();
  for (std::size_t r = 0; r < FUSE_ROW_COUNT; ++r) {
    otherSignature.epld.ProgramRow(r, updated.epld.rows[r]);
  }
  otherSignature.epld.ProgramUes(BytesToBitText(MakeUesText(104)));
  const struct {
    const char* name;
    SimState state;
    int exit;
    const char* firmware;
    const char* logic;
    const char* says;  // on stdout and in the error line
  } cases[] = {
      {"a probe as the images", updated, 0, "matches", "matches", "logic: matches COPJED20.105"},
      {"bytes where the image leaves the flash erased", UpdatedProbe(true), 4, "differs", "matches",
       "differs from QVXPQ3FW.105 at 0x10C0100: expected FF FF FF FF FF FF FF FF"},
      {"one flipped flash byte", flipped, 4, "differs", "matches",
       "differs from QVXPQ3FW.105 at 0x1041234"},
      {"the marker word cleared", unmarked, 4, "differs", "matches",
       "at 0x1040001 (the marker word): expected 55 55 AA 25 69 00 00 B2, found FF 55 AA"},
      {"one fuse changed", rowChanged, 4, "matches", "differs",
       "differs from COPJED20.105 at fuse row 17, fuse 33"},
      {"another version's signature", otherSignature, 4, "matches", "differs",
       "the signature: expected B6001E7105, found B6001E7104"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Probe probe(c.state);
    ASSERT_TRUE(probe.ok()) << probe.error();
    // The same arguments run twice: first for the text output, then with --json for the per-image
    // statuses.
    const Args args{"-p", probe.port(), "-q", "--images", ImagesDir(), "verify"};
    const CliResult text = RunCtl(args);
    EXPECT_EQ(text.exit, c.exit) << Describe(text);
    EXPECT_NE(text.out.find(c.says), std::string::npos) << Describe(text);
    if (c.exit != 0) {
      EXPECT_NE(text.err.find(c.says), std::string::npos) << text.err;
    }

    Args jsonArgs = args;
    jsonArgs.push_back("--json");
    const CliResult r = RunCtl(jsonArgs);
    EXPECT_EQ(r.exit, c.exit) << Describe(r);
    const json port = PortOf(r);
    EXPECT_EQ(port["images"]["firmware"]["status"], c.firmware) << port;
    EXPECT_EQ(port["images"]["logic"]["status"], c.logic) << port;
    // A firmware difference must carry its address in the JSON; a logic difference is not checked
    // for one.
    if (std::string(c.firmware) == "differs") {
      EXPECT_TRUE(port["images"]["firmware"]["difference"].contains("address")) << port;
    }
    // Read, never written: the flash and the EPLD as they were, ISP mode left.
    EXPECT_TRUE(probe.StopAndLoadState() == c.state) << "verify changed the probe";
  }
}

// ---------------------------------------------------------------- backup and restore

TEST(CliBackupTest, KeepsFilesThatExistUnlessForced) {
  SimState state;  // a blank probe: the logic's read is enough here
  Probe probe(state);
  ASSERT_TRUE(probe.ok()) << probe.error();
  test::TempDir dir;
  // The file exists before the run, so backup without --force must exit 2, give a hint naming
  // --force and leave "keep me" in place.
  const auto logic = dir.Write("there.jed", "keep me");
  const Args args{"-p", probe.port(), "-q", "backup", "--logic", logic.string()};
  const CliResult kept = RunCtl(args);
  EXPECT_EQ(kept.exit, 2) << Describe(kept);
  EXPECT_NE(kept.err.find("--force"), std::string::npos) << kept.err;
  EXPECT_EQ(ReadFile(logic), "keep me");

  Args forced = args;
  forced.push_back("--force");
  const CliResult replaced = RunCtl(forced);
  EXPECT_EQ(replaced.exit, 0) << Describe(replaced);
  // With --force the file is replaced by a fuse map that loads, and no file with the ".part"
  // suffix is left next to it.
  EXPECT_TRUE(LoadFuseMap(logic)) << "the file is no fuse map";
  EXPECT_FALSE(std::filesystem::exists(logic.string() + ".part"));

  // A backup given neither --firmware nor --logic is refused with the same exit 2.
  const CliResult none = RunCtl({"-p", probe.port(), "backup"});
  EXPECT_EQ(none.exit, 2) << Describe(none);
}

// ---------------------------------------------------------------- update --start

TEST(CliUpdateStartTest, StartsTheFirmwareOnlyAfterASuccessfulUpdate) {
  // The command byte counted among the traced requests. It must be the last one sent, and sent
  // exactly once, only when the update passed.
  constexpr int kStartCommand = 113;
  const struct {
    const char* name;
    Args sim;
    int exit;
    bool started;
  } cases[] = {
      {"the update passes", {}, 0, true},
      {"the update fails", {"--program-fail", "0x1040400-0x1040500"}, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each simulator starts blank, plus the case's own arguments. In the failing case,
    // --program-fail makes programming in that address range fail, so the update exits 4 and the
    // start must never be sent.
    Probe probe(SimState{}, c.sim);
    ASSERT_TRUE(probe.ok()) << probe.error();
    const CliResult r = RunCtl({"-p", probe.port(), "-q", "--trace", "--json", "--images",
                                ImagesDir(), "update", "--start"});
    EXPECT_EQ(r.exit, c.exit) << Describe(r);
    const std::vector<int> commands = TracedCommands(r.err);
    ASSERT_FALSE(commands.empty()) << r.err;
    EXPECT_EQ(commands.back() == kStartCommand, c.started) << "the last command sent";
    EXPECT_EQ(std::count(commands.begin(), commands.end(), kStartCommand), c.started ? 1 : 0);
    EXPECT_EQ(PortOf(r).value("started", false), c.started) << r.out;
  }
}

// ---------------------------------------------------------------- watch verify

// A station that checks probes as they are plugged in: one as the images,
// one blank; each is one report line with its verdict.
TEST(CliVerifyTest, WatchVerifiesEachProbePluggedIn) {
  using namespace std::chrono_literals;
  test::TempDir dir;
  const auto matching = dir.path() / "matching.json";
  // An empty string from SaveSimState means the state file was written. The first simulator loads
  // it to act as a probe that matches the images.
  ASSERT_EQ(SaveSimState(UpdatedProbe(false), matching), "");
  const auto report = dir.path() / "station.jsonl";
  // The port is a glob over the temporary directory, so each simulator linked there under a ttyV
  // name is seen as a newly plugged probe.
  test::CtlProcess watch({"-p", (dir.path() / "ttyV*").string(), "--images", ImagesDir(),
                          "--report", report.string(), "watch", "verify"});
  auto plugIn = [&dir](const char* name, Args extra) {
    Args args{"--listen-speed", "115200", "--link", (dir.path() / name).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<test::SimProcess>(args);
  };
  const auto good = plugIn("ttyVA", {"--state", matching.string()});
  // The tally line is awaited before the next probe is plugged in, so the report lines come in
  // plug order: the matching probe first, the blank one second.
  ASSERT_TRUE(watch.ReadUntil("(1 ok, 0 failed)")) << watch.text();
  const auto blank = plugIn("ttyVB", {});
  ASSERT_TRUE(watch.ReadUntil("(1 ok, 1 failed)")) << watch.text();
  watch.Signal(SIGINT);
  // After SIGINT the watch exits with 4, the same code as the blank probe's failed verify in its
  // report line.
  EXPECT_EQ(watch.Wait(20s), 4) << watch.text();
  std::ifstream in(report);
  std::vector<json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["command"], "verify");
  EXPECT_EQ(lines[0]["images"]["firmware"]["status"], "matches");
  EXPECT_EQ(lines[0]["images"]["logic"]["status"], "matches");
  EXPECT_EQ(lines[1]["images"]["firmware"]["status"], "differs");
  EXPECT_EQ(lines[1]["exit"], 4);
}

// ---------------------------------------------------------------- the --json documents

TEST(CliProbeCopyOutcomeTest, DocumentsFollowTheSchema) {
  if (std::system("python3 -c 'import jsonschema' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3-jsonschema is needed";
  }
  // One toggled fuse makes verify differ, so the documents include a failing outcome as well as
  // passing ones.
  SimState rowChanged = UpdatedProbe();
  rowChanged.epld.rows[3][0] = rowChanged.epld.rows[3][0] == '1' ? '0' : '1';
  Probe probe(rowChanged);
  ASSERT_TRUE(probe.ok()) << probe.error();
  test::TempDir dir;
  // The runs share dir and run in order. The third writes fw.srec and logic.105; the fourth is
  // refused because logic.105 then exists; both restores read those files.
  const std::vector<Args> runs = {
      {"verify"},
      {"verify", "--only", "firmware"},
      {"backup", "--firmware", (dir.path() / "fw.srec").string(), "--logic",
       (dir.path() / "logic.105").string()},
      {"backup", "--logic", (dir.path() / "logic.105").string()},  // exists: refused
      {"restore", "--firmware", (dir.path() / "fw.srec").string()},
      {"restore", "--dry-run", "--logic", (dir.path() / "logic.105").string()},
      {"update", "--start", "--only", "firmware"},
  };
  std::string files;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    Args args = {"-p", probe.port(), "-q", "--json", "--images", ImagesDir()};
    args.insert(args.end(), runs[i].begin(), runs[i].end());
    const CliResult r = RunCtl(args);
    if (r.out.empty()) continue;  // refused before any probe was asked
    files += " '" + dir.Write("doc" + std::to_string(i), r.out).string() + "'";
  }
  const std::string schema = std::string(QUORV_SOURCE_DIR) + "/docs/outcome.schema.json";
  // The script loads the schema named first and validates each document named after it. The first
  // document that fails raises an exception, and python3 exits non-zero.
  const std::string check =
      "python3 -c 'import json, sys, jsonschema\n"
      "schema = json.load(open(sys.argv[1]))\n"
      "for name in sys.argv[2:]:\n"
      "    jsonschema.validate(json.load(open(name)), schema)' '" +
      schema + "'" + files;
  EXPECT_EQ(std::system(check.c_str()), 0) << "a document does not follow " << schema;
}

}  // namespace
}  // namespace quorv
