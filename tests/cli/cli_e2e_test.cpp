// quorvctl end to end: the built program against simulated probes (quorvsim)
// on pseudo-terminals, in real time, as a script or a production line runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "firmware/firmware_image.h"
#include "firmware/flash_map.h"
#include "loader/identity.h"
#include "sim/sim_state.h"
#include "tests/cli/cli_runner.h"
#include "tests/cli/sim_probe_fixture.h"
#include "tests/support/sim_process.h"
#include "tests/support/srec_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/updated_flash.h"

namespace quorv {
namespace {

using nlohmann::json;
using test::Args;
using test::CliOptions;
using test::CliResult;
using test::Describe;
using test::ImagesDir;
using test::Probe;
using test::RunCtl;

// The version word that the sample firmware image leaves after the marker.
constexpr std::uint16_t kSampleFirmwareWord = 0x2569;

json ParseJson(const CliResult& result) {
  json doc = json::parse(result.out, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << result.out;
  return doc;
}

// The one port's object of an outcome record.
json PortOf(const json& record) {
  EXPECT_EQ(record["ports"].size(), 1u) << record;
  return record["ports"][0];
}

using test::S3;

std::string JedecWithRows(std::size_t rows) {
  std::string text = "\x02QF32160*\n*L00000\n";
  for (std::size_t i = 0; i < rows; ++i) {
    for (int part = 0; part < 4; ++part) text += std::string(60, part % 2 ? '1' : '0') + "\n";
  }
  return text + "*\n\x03";
}

// ---------------------------------------------------------------- the command line

TEST(CliCommandLineTest, HelpReadsForTheToolAndEveryCommand) {
  struct Case {
    Args args;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {{"--help"},
       {"Usage: quorvctl", "COMMAND", "ports", "info", "update", "erase", "netconfig",
        "read-memory", "image-info", "start", "Exit status:", "-p,--port PORT"}},
      {{"ports", "--help"}, {"Usage: quorvctl ports"}},
      {{"info", "--help"}, {"Usage: quorvctl info", "-p PORT"}},
      {{"update", "--help"}, {"--firmware FILE", "--logic FILE", "--verify", "COPJED21"}},
      {{"erase", "--help"}, {"--yes", "refuses"}},
      {{"netconfig", "--help"},
       {"--ip", "--mask", "--gateway", "255.255.255.0",
        "a mask or gateway that is neither a dotted quad nor 255.255.255.255"}},
      {{"read-memory", "--help"}, {"ADDRESS", "LENGTH", "-o,--output FILE"}},
      {{"image-info", "--help"}, {"FILE", "marker word"}},
      {{"start", "--help"}, {"Usage: quorvctl start"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const CliResult r = RunCtl(c.args);
    EXPECT_EQ(r.exit, 0) << Describe(r);
    for (const std::string& text : c.says) EXPECT_NE(r.out.find(text), std::string::npos) << text;
  }
}

TEST(CliCommandLineTest, UsageErrorsExitTwoWithOneLineAndTouchNoPort) {
  // The port does not exist: had anything tried to open it, the status would be 6.
  const std::string nowhere = "/nonexistent/ttyQ";
  test::TempDir dir;
  const std::string fifo = (dir.path() / "report-fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    Args args;
    std::string says;
  };
  const Case cases[] = {
      {{"updat"}, "unknown command 'updat'; did you mean 'update'?"},
      {{"-p", nowhere, "imgae-info"}, "did you mean 'image-info'?"},
      {{"--json", "raed-memory", "0", "4"}, "did you mean 'read-memory'?"},
      {{"xyzzy"}, "unknown command 'xyzzy'; 'quorvctl --help' lists the commands"},
      // Before a command, a word is a mistyped command, not the command's argument.
      {{"xyzzy", "info"}, "unknown command 'xyzzy'; 'quorvctl --help' lists the commands"},
      {{"-p", nowhere, "/dev/ttyQ2", "info"}, "unknown command '/dev/ttyQ2'"},
      {{"-p", nowhere, "watch", "updat"}, "unknown command 'updat'; did you mean 'update'?"},
      // A mistyped option: the command's own, a global one, or one given to watch's command.
      {{"update", "--veriffy"}, "unknown option '--veriffy'; did you mean '--verify'?"},
      {{"-p", nowhere, "update", "--packd=512"}, "did you mean '--packed'?"},
      {{"-p", nowhere, "netconfig", "--ipp", "10.0.0.1"}, "did you mean '--ip'?"},
      {{"--imgaes", "/tmp", "info"}, "unknown option '--imgaes'; did you mean '--images'?"},
      {{"-p", nowhere, "info", "--quite"}, "did you mean '--quiet'?"},
      {{"-p", nowhere, "watch", "update", "--veriffy"}, "did you mean '--verify'?"},
      {{}, "a command is required"},
      {{"-s", "1200", "-p", nowhere, "info"}, "1200 not in"},
      {{"info", "--bogus", "-p", nowhere}, "--bogus"},
      {{"info"}, "info needs a port"},
      {{"-p", nowhere, "-p", "/x", "netconfig", "--ip", "10.0.0.1"}, "one port at a time"},
      {{"-p", nowhere, "netconfig", "--ip", "10.0.0"}, "Invalid IP address!"},
      {{"-p", nowhere, "netconfig", "--ip", "255.255.255.255"}, "Invalid IP address!"},
      {{"-p", nowhere, "netconfig"}, "--ip is required"},
      // More than one request frame carries, too little for one word, not a number.
      {{"-p", nowhere, "update", "--packed=1492"},
       "--packed takes a number of bytes from 4 to 1488, not '1492'"},
      {{"-p", nowhere, "update", "--packed=3"}, "--packed takes a number of bytes from 4 to 1488"},
      {{"-p", nowhere, "update", "--packed=abc"}, "--packed takes a number of bytes from 4"},
      {{"-p", nowhere, "update", "--packed=0x400"}, "--packed takes a number of bytes from 4"},
      {{"-p", nowhere, "update", "--packed=-8"}, "--packed takes a number of bytes from 4"},
      {{"-p", nowhere, "update", "--packed=99999999999999999999"},
       "--packed takes a number of bytes from 4"},
      // Report lines in the middle of the JSON document would spoil both.
      {{"-p", nowhere, "--report", "-", "--json", "info"},
       "--report - (or QUORV_REPORT=-) and --json both write to stdout"},
      {{"-p", nowhere, "--json", "--report", "-", "watch", "info"}, "both write to stdout"},
      // Refused before the port is opened (which would fail with 6).
      {{"-p", nowhere, "netconfig", "--ip", "10.0.0.1", "--mask", "255.255.0"},
       "subnet mask '255.255.0' refused: not a dotted quad"},
      {{"-p", nowhere, "netconfig", "--ip", "10.0.0.1", "--gateway", "10.0.0.256"},
       "gateway '10.0.0.256' refused"},
      {{"-p", nowhere, "read-memory", "zz", "4"}, "ADDRESS 'zz'"},
      {{"-p", nowhere, "read-memory", "0xFFFFFFFF", "2"}, "LENGTH '2'"},
      {{"-p", nowhere, "erase"}, "erase needs --yes when its input is not a terminal"},
      {{"-p", nowhere, "-p", nowhere, "info"}, "the port /nonexistent/ttyQ is given twice"},
      {{"-p", "tcp://h:1", "-p", "rfc2217://h:1", "-p", "tcp://h:1", "update"},
       "the port tcp://h:1 is given twice"},
      {{"-p", nowhere, "update", "--only", "logic", "--firmware", "x.105"},
       "--only logic leaves out the file given with --firmware"},
      {{"-p", nowhere, "update", "--only", "both"}, "--only: both not in"},
      {{"-p", nowhere, "watch"}, "watch needs the command to run on each probe"},
      {{"-p", nowhere, "watch", "start"}, "watch runs info, update, verify or erase, not start"},
      {{"-p", nowhere, "watch", "netconfig"}, "watch runs info, update, verify or erase, not"},
      {{"-p", nowhere, "watch", "read-memory", "0", "4"}, "not read-memory"},
      {{"-p", nowhere, "watch", "erase"}, "watch erase needs --yes"},
      {{"-p", nowhere, "--report", "/nonexistent/r.jsonl", "watch", "info"},
       "cannot open the report file"},
      // Waiting for a reader would hang the run before its first port.
      {{"-p", nowhere, "--report", fifo, "info"},
       "the report file " + fifo + " is a FIFO that no program reads"},
      {{"-p", nowhere, "--report", fifo, "watch", "info"}, "is a FIFO that no program reads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const CliResult r = RunCtl(c.args);
    EXPECT_EQ(r.exit, 2) << Describe(r);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// Texts that the user, the system or the probe made up reach the terminal
// with their control characters escaped: none of them moves the cursor,
// clears the screen or starts a line that looks like the tool's own.
TEST(CliCommandLineTest, ControlCharactersInTextsAreEscaped) {
  Probe probe({"--serial", "\x1b[2J\n123"});
  ASSERT_TRUE(probe.ok()) << probe.error();
  const std::string nowhere = "/nonexistent/\x1b[31mred\nerror: fake";
  struct Case {
    Args args;
    int exit;
    std::string says;  // on stderr, or else on stdout
  };
  const Case cases[] = {
      {{"-p", nowhere, "info"}, 6, "/nonexistent/\\x1B[31mred\\x0Aerror: fake: opening the port"},
      {{"-p", "tcp://ho\x1b]0;title\x07st:1", "info"}, 6, "unknown host ho\\x1B]0;title\\x07st"},
      {{"-p", nowhere, "-p", nowhere, "info"}, 2, "the port /nonexistent/\\x1B[31mred"},
      {{"-p", nowhere, "read-memory", "\x1b[2J", "4"}, 2, "ADDRESS '\\x1B[2J'"},
      {{"-p", nowhere, "update", "--packed=\x1b[2J"}, 2, "not '\\x1B[2J'"},
      {{"-p", probe.port(), "info"}, 0, "\\x1B[2J\\x0A123"},
      {{"-p", probe.port(), "update", "--dry-run", "--images", ImagesDir()}, 0, "\\x1B[2J\\x0A123"},
      {{"-p", probe.port(), "--report", "-", "info"}, 0, "\\x1B[2J\\x0A123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const CliResult r = RunCtl(c.args);
    EXPECT_EQ(r.exit, c.exit) << Describe(r);
    EXPECT_NE((r.err + r.out).find(c.says), std::string::npos) << Describe(r);
    const auto raw = [](const std::string& text) {
      return std::any_of(text.begin(), text.end(), [](char ch) {
        const auto byte = static_cast<unsigned char>(ch);
        return byte != '\n' && (byte < 0x20 || byte >= 0x7F);
      });
    };
    EXPECT_FALSE(raw(r.out) || raw(r.err)) << Describe(r);
  }
}

TEST(CliCommandLineTest, PortsListsPathsAsTextAndJson) {
  const CliResult text = RunCtl({"ports"});
  EXPECT_EQ(text.exit, 0) << Describe(text);
  const CliResult list = RunCtl({"ports", "--json"});
  ASSERT_EQ(list.exit, 0) << Describe(list);
  const json doc = ParseJson(list);
  ASSERT_TRUE(doc.is_array());
  for (const json& port : doc) {
    EXPECT_TRUE(port["path"].is_string());
    EXPECT_TRUE(port["description"].is_string());
  }
}

// ---------------------------------------------------------------- commands on a probe

TEST(CliProbeTest, InfoJsonCarriesTheIdentityAndTheNewestImages) {
  Probe probe({"--serial", "QX1234567C"});
  ASSERT_TRUE(probe.ok()) << probe.error();
  // Global options after the command as well as before it.
  const CliResult r = RunCtl({"--json", "info", "-p", probe.port(), "--images", ImagesDir()});
  ASSERT_EQ(r.exit, 0) << Describe(r);
  const json doc = PortOf(ParseJson(r));
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc["port"], probe.port());
  EXPECT_EQ(doc["speed"], 115200);
  EXPECT_EQ(doc["loaderVersion"], 102);
  EXPECT_EQ(doc["firmwareVersion"], 0);
  EXPECT_EQ(doc["logicVersion"], 0);
  EXPECT_EQ(doc["newestFirmware"], 105);
  EXPECT_EQ(doc["newestLogic"], 105);
  EXPECT_EQ(doc["firmware"], "unknown");
  EXPECT_EQ(doc["logic"], "unknown");
  EXPECT_EQ(doc["newestFirmwareText"], "1.05");
  EXPECT_EQ(doc["newestLogicText"], "1.05");
  EXPECT_EQ(doc["serialNumber"], "QX1234567C");
  EXPECT_EQ(doc["mac"], MakeMacText("QX1234567C"));
  EXPECT_FALSE(doc.contains("error"));

  const CliResult text = RunCtl({"-p", probe.port(), "-q", "info"});
  ASSERT_EQ(text.exit, 0) << Describe(text);
  EXPECT_NE(text.out.find("QX1234567C"), std::string::npos) << text.out;
  EXPECT_EQ(text.err, "");
}

TEST(CliProbeTest, OneCallUpdatesTwoProbesAtOnce) {
  // The second probe's serial number asks for the other logic file.
  Probe first({"--serial", "QX12345678"});
  Probe second({"--serial", "QX1234567C"});
  ASSERT_TRUE(first.ok() && second.ok()) << first.error() << second.error();
  const CliResult r = RunCtl(
      {"-p", first.port(), "-p", second.port(), "--images", ImagesDir(), "update", "--json"});
  ASSERT_EQ(r.exit, 0) << Describe(r);
  const json doc = ParseJson(r)["ports"];
  ASSERT_TRUE(doc.is_array());
  ASSERT_EQ(doc.size(), 2u);
  const struct {
    Probe& probe;
    const char* logicFile;
  } expected[] = {{first, "COPJED20.105"}, {second, "COPJED21.105"}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const json& port = doc[i];
    EXPECT_EQ(port["port"], expected[i].probe.port());
    EXPECT_FALSE(port.contains("error"));
    EXPECT_EQ(port["outcome"], "ok");
    EXPECT_EQ(port["images"]["firmware"]["status"], "programmed");
    // Every logic run reads its rows back: the logic is verified.
    EXPECT_EQ(port["images"]["logic"]["status"], "verified");
    EXPECT_NE(port["images"]["logic"]["file"].get<std::string>().find(expected[i].logicFile),
              std::string::npos);
    EXPECT_EQ(port["after"]["firmware"], "1.05");
    EXPECT_EQ(port["after"]["logic"], "1.05");
    // Progress lines name their port, as both ran at once.
    EXPECT_NE(r.err.find(expected[i].probe.port() + ": Updating firmware and logic passed!"),
              std::string::npos);
  }

  // Up to date now: a second update programs nothing and still passes.
  const CliResult again = RunCtl(
      {"-p", first.port(), "-p", second.port(), "--images", ImagesDir(), "--json", "-q", "update"});
  ASSERT_EQ(again.exit, 0) << Describe(again);
  const json againDoc = ParseJson(again);
  for (const json& port : againDoc["ports"]) {
    EXPECT_EQ(port["images"]["firmware"]["status"], "up-to-date");
    EXPECT_EQ(port["images"]["logic"]["status"], "up-to-date");
  }
  for (const auto& e : expected) {
    // What each probe holds: the firmware with its marker, and the dialog's UES text.
    const SimState state = e.probe.StopAndLoadState();
    EXPECT_EQ(state.FirmwareWord(), kSampleFirmwareWord);
    EXPECT_EQ(state.LogicWord(), 7105);
    EXPECT_FALSE(state.epld.isp) << "ISP mode must be left";
  }
}

TEST(CliProbeTest, UpdateVerifyReadsTheFirmwareBack) {
  Probe probe;
  ASSERT_TRUE(probe.ok()) << probe.error();
  const CliResult r =
      RunCtl({"-p", probe.port(), "--images", ImagesDir(), "update", "--verify", "--json"});
  ASSERT_EQ(r.exit, 0) << Describe(r);
  const json doc = PortOf(ParseJson(r));
  EXPECT_EQ(doc["images"]["firmware"]["status"], "verified");
  // Off a terminal the lines come in the order the phases ran.
  const std::size_t programmed = r.err.find("Firmware: Programming Flash ... passed!");
  const std::size_t verified = r.err.find("Firmware: Verifying Flash ... passed!");
  ASSERT_NE(programmed, std::string::npos) << r.err;
  ASSERT_NE(verified, std::string::npos) << r.err;
  EXPECT_LT(programmed, verified) << r.err;
}

// The closing line names what was updated: a part left out is not claimed.
TEST(CliProbeTest, UpdateEndsWithTheLineOfWhatItUpdated) {
  const struct {
    const char* only;
    const char* says;
  } cases[] = {{"firmware", "Updating firmware passed!"}, {"logic", "Updating logic passed!"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.only);
    Probe probe;
    ASSERT_TRUE(probe.ok()) << probe.error();
    const CliResult r =
        RunCtl({"-p", probe.port(), "--images", ImagesDir(), "update", "--only", c.only});
    ASSERT_EQ(r.exit, 0) << Describe(r);
    EXPECT_NE(r.err.find(std::string(": ") + c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("firmware and logic"), std::string::npos) << r.err;
  }
}

TEST(CliProbeTest, ProgressAsLinesAsBarsOrNotAtAll) {
  struct Case {
    const char* name;
    Args extra;
    bool terminal;
    std::vector<std::string> shown;
    std::vector<std::string> notShown;
  };
  const Case cases[] = {
      {"lines for a log",
       {},
       false,
       {": connect: passed in 0.", " s (115200 bit/s, attempt 1)\n", ": identify: passed in 0.",
        " s (serial 12345678, firmware unknown, logic unknown)\n", ": firmware erase: passed in ",
        ": firmware: 16384 B in ", ": logic erase: passed in ", ": logic program: 134 rows in ",
        ": logic verify: 134 rows in ", " s (serial 12345678, firmware 1.05, logic 1.05)\n",
        ": Updating firmware and logic passed!"},
       {"[###", "%"}},
      {"bars on a terminal",
       {},
       true,
       {"firmware", "100%", "B/s", "logic program", "134/134 rows", "logic verify",
        "Updating firmware and logic passed!"},
       {"( 50% )"}},
      {"quiet", {"-q"}, false, {}, {"Firmware", "Logic", "["}},
      {"quiet on a terminal", {"--quiet"}, true, {}, {"Firmware", "Logic", "["}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe probe;
    ASSERT_TRUE(probe.ok()) << probe.error();
    Args args{"-p", probe.port(), "--images", ImagesDir(), "update"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const CliResult r = RunCtl(args, CliOptions{.input = "", .stderrOnTerminal = c.terminal});
    ASSERT_EQ(r.exit, 0) << Describe(r);
    for (const std::string& text : c.shown) EXPECT_NE(r.err.find(text), std::string::npos) << text;
    for (const std::string& text : c.notShown)
      EXPECT_EQ(r.err.find(text), std::string::npos) << text;
  }
}

TEST(CliProbeTest, FailedConnectAttemptsAreShown) {
  Probe busy({"--query-busy", "-1"});
  ASSERT_TRUE(busy.ok()) << busy.error();
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "log");
    const CliResult r = RunCtl({"-p", busy.port(), "--attempts", "2", "info"},
                               CliOptions{.input = "", .stderrOnTerminal = terminal});
    EXPECT_EQ(r.exit, 3) << Describe(r);
    for (const char* attempt : {"attempt 1 of 2", "attempt 2 of 2"}) {
      const std::string line = std::string(attempt) + ": the loader answered but is busy";
      const auto at = r.err.find(line);
      ASSERT_NE(at, std::string::npos) << r.err;
      // A log gets a line each; a terminal overwrites one line in place.
      const std::string after = r.err.substr(at + line.size(), 1);
      EXPECT_EQ(after, terminal ? "\r" : "\n") << r.err;
    }
    // A log also gets the connect's result and duration.
    EXPECT_EQ(r.err.find(": connect: failed in ") != std::string::npos &&
                  r.err.find(" s (2 attempts)\n") != std::string::npos,
              !terminal)
        << r.err;
  }
}

TEST(CliProbeTest, EraseAsksForYesThenErasesFlashAndEpld) {
  Probe probe;
  ASSERT_TRUE(probe.ok()) << probe.error();
  ASSERT_EQ(RunCtl({"-q", "-p", probe.port(), "--images", ImagesDir(), "update"}).exit, 0);
  auto versions = [&probe] {
    const json doc = PortOf(ParseJson(RunCtl({"-q", "--json", "-p", probe.port(), "info"})));
    return std::pair{doc["firmwareVersion"].get<int>(), doc["logicVersion"].get<int>()};
  };
  ASSERT_EQ(versions(), std::pair(105, 105));

  // No terminal to ask on, and no --yes: nothing happens, not even "y" on stdin counts.
  const CliResult refused = RunCtl({"-p", probe.port(), "erase"}, CliOptions{.input = "y\n"});
  EXPECT_EQ(refused.exit, 2) << Describe(refused);
  EXPECT_EQ(versions(), std::pair(105, 105));

  const CliResult erased = RunCtl({"-p", probe.port(), "erase", "--yes"});
  ASSERT_EQ(erased.exit, 0) << Describe(erased);
  EXPECT_NE(erased.err.find("Erasing Flash and EPLD passed!"), std::string::npos) << erased.err;
  for (const char* timed : {": logic erase: passed in ", ": flash erase: passed in "}) {
    EXPECT_NE(erased.err.find(timed), std::string::npos) << erased.err;
  }
  EXPECT_EQ(versions(), std::pair(0, 0));
  const SimState state = probe.StopAndLoadState();
  EXPECT_TRUE(state.flash.ProgrammedRuns().empty());
  EXPECT_EQ(state.LogicWord(), 0);
  EXPECT_FALSE(state.epld.isp);
}

// Writing the setup block also erases the last firmware sector: where the
// probe's firmware image has data there, netconfig refuses unless --force.
TEST(CliProbeTest, NetconfigRefusesToEraseFirmwareDataWithoutForce) {
  test::TempDir images;
  std::filesystem::copy_file(ImagesDir() + "/QVXPQ3FW.105", images.path() / "QVXPQ3FW.105");
  images.Write("QVXPQ3FW.106", S3(0x1040004, {0x25, 0x6A}) + S3(0x10C0100, {1, 2, 3, 4}));
  // A probe with firmware `word` (none: 0) and that firmware's data in the last sector.
  auto probeState = [](std::uint8_t word) {
    SimState state;
    if (word != 0) {
      const std::uint8_t marker[] = {0xAA, 0x55, 0x55, 0xAA, 0x25, word};
      for (std::uint32_t i = 0; i < sizeof marker; ++i) state.flash.Set(0x1040000 + i, marker[i]);
    }
    for (std::uint32_t a = 0x10C0100; a < 0x10C0104; ++a) state.flash.Set(a, 0x11);
    return state;
  };
  const struct {
    const char* name;
    std::uint8_t firmwareWord;
    bool force;
    int exit;
    bool dryRun = false;
  } cases[] = {
      {"firmware 1.06 has data there", 0x6A, false, 2},
      {"firmware 1.06, with --force", 0x6A, true, 0},
      {"no firmware reported: the newest image counts", 0, false, 2},
      {"firmware 1.05 has none there", 0x69, false, 0},
      {"a dry run refuses as the write would", 0x6A, false, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SimState initial = probeState(c.firmwareWord);
    Probe probe(initial);
    ASSERT_TRUE(probe.ok()) << probe.error();
    Args args{"-p",        probe.port(), "--images", images.path().string(),
              "netconfig", "--ip",       "10.1.2.3"};
    if (c.force) args.push_back("--force");
    if (c.dryRun) args.push_back("--dry-run");
    const CliResult r = RunCtl(args);
    EXPECT_EQ(r.exit, c.exit) << Describe(r);
    // Said before anything happens.
    const std::size_t warned = r.err.find(
        "erases the setup sector 0x1008000 and the last "
        "firmware sector 0x10C0000");
    if (!c.dryRun) {
      EXPECT_LT(warned, r.err.find("Connecting")) << r.err;
    }
    const bool dataThere = c.firmwareWord != 0x69;
    EXPECT_EQ(r.err.find("the firmware must be programmed again afterwards") != std::string::npos,
              dataThere)
        << r.err;
    const SimState after = probe.StopAndLoadState();
    if (c.exit == 2) {
      EXPECT_NE(r.err.find("refused: sector 0x10C0000 holds firmware data (QVXPQ3FW.106 from "
                           "0x10C0100)"),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
      EXPECT_EQ(after, initial) << "the probe changed";
      continue;
    }
    EXPECT_EQ(after.flash.At(0x1008008), 10);
    EXPECT_EQ(after.flash.At(0x10C0100), 0xFF) << "the last firmware sector is still erased";
    EXPECT_EQ(r.out.find("firmware data in sector 0x10C0000 erased: the firmware must be "
                         "programmed again") != std::string::npos,
              dataThere)
        << r.out;
  }
}

// The addresses shown are the ones written, in the text and in the document.
TEST(CliProbeTest, NetconfigShowsTheAddressesItWrites) {
  Probe probe;
  ASSERT_TRUE(probe.ok()) << probe.error();
  const Args set{"netconfig",  "--ip",      "1..2.3",         "--mask",
                 "255.255.0.", "--gateway", "010.001.002.254"};
  for (const bool dryRun : {false, true}) {
    SCOPED_TRACE(dryRun);
    Args args{"-p", probe.port(), "-q"};
    args.insert(args.end(), set.begin(), set.end());
    if (dryRun) args.push_back("--dry-run");
    const CliResult text = RunCtl(args);
    ASSERT_EQ(text.exit, 0) << Describe(text);
    EXPECT_NE(text.out.find("IP 1.0.2.3, mask 255.255.0.0, gateway 10.1.2.254"), std::string::npos)
        << text.out;
    args.push_back("--json");
    const json doc = PortOf(ParseJson(RunCtl(args)));
    const json& shown = dryRun ? doc["plan"] : doc;
    EXPECT_EQ(shown["ip"], "1.0.2.3") << doc;
    EXPECT_EQ(shown["mask"], "255.255.0.0") << doc;
    EXPECT_EQ(shown["gateway"], "10.1.2.254") << doc;
  }
  const CliResult dumped = RunCtl({"-p", probe.port(), "--json", "read-memory", "0x1008008", "12"});
  EXPECT_EQ(ParseJson(dumped)["data"], "01000203ffff00000a0102fe");
}

TEST(CliProbeTest, NetconfigWritesTheBlockThatReadMemoryShows) {
  Probe probe({"--serial", "12345678"});
  ASSERT_TRUE(probe.ok()) << probe.error();
  const CliResult written =
      RunCtl({"-p", probe.port(), "netconfig", "--ip", "10.1.2.3", "--gateway", "10.1.2.254"});
  ASSERT_EQ(written.exit, 0) << Describe(written);
  EXPECT_NE(written.err.find("Writing setup data passed"), std::string::npos) << written.err;

  // MAC from the serial number, FF FF, IP, the default mask, gateway, the fourth address.
  const std::string block = "02a7c3123456ffff0a010203ffffff000a0102feffffffff";
  const CliResult dumped = RunCtl({"-p", probe.port(), "--json", "read-memory", "0x1008000", "24"});
  ASSERT_EQ(dumped.exit, 0) << Describe(dumped);
  const json doc = ParseJson(dumped);
  EXPECT_EQ(doc["address"], 0x1008000);
  EXPECT_EQ(doc["length"], 24);
  EXPECT_EQ(doc["data"], block);

  const CliResult hex = RunCtl({"-p", probe.port(), "-q", "read-memory", "0x1008008", "4"});
  ASSERT_EQ(hex.exit, 0) << Describe(hex);
  EXPECT_NE(hex.out.find("01008008  0a 01 02 03"), std::string::npos) << hex.out;

  test::TempDir dir;
  const std::string file = (dir.path() / "block.bin").string();
  const CliResult raw =
      RunCtl({"-p", probe.port(), "-q", "read-memory", "0x1008000", "104", "-o", file});
  ASSERT_EQ(raw.exit, 0) << Describe(raw);
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 104u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[8]), 10u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[11]), 3u);

  // A dump that fails (no memory at address 0) leaves no empty file behind.
  const std::string failedFile = (dir.path() / "failed.bin").string();
  const CliResult failed =
      RunCtl({"-p", probe.port(), "-q", "read-memory", "0", "16", "-o", failedFile});
  EXPECT_EQ(failed.exit, 4) << Describe(failed);
  EXPECT_FALSE(std::filesystem::exists(failedFile));
}

TEST(CliProbeTest, StartWithoutReplyIsNoFailure) {
  Probe probe(Args{"--start-silent"});
  ASSERT_TRUE(probe.ok()) << probe.error();
  const CliResult r = RunCtl({"-p", probe.port(), "--json", "start"});
  EXPECT_EQ(r.exit, 0) << Describe(r);
  const json doc = PortOf(ParseJson(r));
  EXPECT_EQ(doc["replied"], false);
  EXPECT_EQ(doc["note"], "no reply came, as expected when the firmware starts at once");
}

TEST(CliProbeTest, StartAndTraceShowTheirFrames) {
  Probe probe;
  ASSERT_TRUE(probe.ok()) << probe.error();
  const CliResult r = RunCtl({"-p", probe.port(), "start", "--trace"});
  ASSERT_EQ(r.exit, 0) << Describe(r);
  EXPECT_NE(r.out.find("firmware started"), std::string::npos) << r.out;
  // Every frame as a line: port, milliseconds, line speed, direction, the bytes in hex.
  const std::string sent = "trace: " + probe.port() + " +";
  EXPECT_NE(r.err.find(sent), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" ms 115200 -> "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" ms 115200 <- "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ms 115200 -> "), r.err.rfind("ms 115200 -> "))
      << "more than one frame sent";

  // Asked for 9600, the start-up frames go out at 9600 and then at 115200,
  // where the loader listens: the trace tells which speed answered.
  const CliResult slow = RunCtl({"-p", probe.port(), "-s", "9600", "--trace", "start"});
  ASSERT_EQ(slow.exit, 0) << Describe(slow);
  EXPECT_NE(slow.err.find(" ms 9600 -> "), std::string::npos) << slow.err;
}

// ---------------------------------------------------------------- exit statuses

TEST(CliExitStatusTest, EachFailureClassHasItsStatusAndOneErrorLine) {
  test::TempDir dir;
  const std::string badFirmware =
      dir.Write("bad.105", S3(0x1040004, {1, 2, 3, 4}) + "S3090104000801020304FF\n").string();
  const std::string badLogic = dir.Write("bad.jed", JedecWithRows(100)).string();
  const std::string notATty = dir.Write("plain", "x").string();
  struct Case {
    const char* name;
    std::optional<Args> sim;  // no simulator: the port is in `args`
    Args args;                // "PORT" stands for the simulator's device
    int exit;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {"missing port",
       std::nullopt,
       {"-p", "/nonexistent/ttyQ", "info"},
       6,
       {"error: /nonexistent/ttyQ: opening the port failed", "no such device", "'quorvctl ports'"}},
      {"not a serial device", std::nullopt, {"-p", notATty, "info"}, 6, {"not a serial port"}},
      {"no probe identity",
       Args{"--loader-version", "0"},
       {"-p", "PORT", "info"},
       3,
       {"connecting failed", "There is no Quorvex connected!"}},
      {"no reply to identify",
       Args{"--drop-rate", "1"},
       {"--attempts", "1", "-p", "PORT", "info"},
       3,
       // One count of attempts, the true one: not also the three tries of one exchange.
       {"connecting failed: the loader answered at start-up but not to identify, in 1 attempt "
        "(-3001 no-reply): check",
        "powered"}},
      {"speed the port refuses",
       Args{"--grant-speed", "12345"},
       {"--attempts", "1", "-s", "57600", "-p", "PORT", "info"},
       3,
       {"connecting failed: the loader named 12345 bit/s, which the port refused",
        "(-3005 speed-switch-failed)", "-s"}},
      {"loader busy",
       Args{"--query-busy", "-1"},
       {"--attempts", "2", "-p", "PORT", "info"},
       3,
       {"connecting failed: ", "stayed busy in 2 attempts (-4004 ", "reset the probe"}},
      {"report file that cannot be opened",
       Args{},
       {"-p", "PORT", "--report", "/nonexistent/dir/r.jsonl", "info"},
       2,
       {"cannot open the report file /nonexistent/dir/r.jsonl"}},
      {"flash program failure",
       Args{"--program-fail", "0x1040400-0x1040500"},
       {"-p", "PORT", "update"},
       4,
       {"firmware update failed: program-memory status not zero (-4007 ", ") at 0x1040"}},
      {"flash erase failure",
       Args{"--erase-fail", "0x1080000"},
       {"-p", "PORT", "erase", "-y"},
       4,
       {"erasing the flash failed: ", ") at 0x1080000"}},
      {"wrong EPLD type",
       Args{"--device-type", "5"},
       {"-p", "PORT", "erase", "-y"},
       4,
       {"erasing the EPLD failed", "the flash sectors were erased"}},
      {"EPLD verify failure",
       Args{"--programmed-mismatch", "7"},
       {"-p", "PORT", "update"},
       4,
       {"logic update failed"}},
      {"bad firmware file",
       Args{},
       {"-p", "PORT", "update", "--firmware", badFirmware},
       5,
       {"checking the firmware image failed", "line 2", "checksum 0xFF, expected 0xDF"}},
      {"bad logic file",
       Args{},
       {"-p", "PORT", "update", "--logic", badLogic},
       5,
       {"checking the logic image failed", "fuse row 100"}},
      {"unwritable dump file",
       Args{},
       {"-p", "PORT", "read-memory", "0", "4", "-o", "/nonexistent/dir/dump.bin"},
       2,
       {"cannot write"}},
      {"highest of several ports",
       Args{},
       {"-p", "PORT", "-p", "/nonexistent/ttyQ", "info"},
       6,
       {"error: /nonexistent/ttyQ:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<test::SimProcess> sim;
    Args args = c.args;
    if (c.sim) {
      Args simArgs{"--listen-speed", "115200"};
      simArgs.insert(simArgs.end(), c.sim->begin(), c.sim->end());
      sim.emplace(simArgs);
      ASSERT_TRUE(sim->ok()) << sim->error();
      for (std::string& a : args) {
        if (a == "PORT") a = sim->devicePath();
      }
    }
    args.insert(args.end(), {"-q", "--images", ImagesDir()});
    const CliResult r = RunCtl(args);
    EXPECT_EQ(r.exit, c.exit) << Describe(r);
    for (const std::string& text : c.says) EXPECT_NE(r.err.find(text), std::string::npos) << text;
    // Quiet: the error lines are all there is on stderr, one per failed port.
    const auto lines = std::count(r.err.begin(), r.err.end(), '\n');
    EXPECT_EQ(lines, 1) << r.err;
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
  }
}

TEST(CliExitStatusTest, JsonMarksOnlyTheFailedPort) {
  Probe probe;
  ASSERT_TRUE(probe.ok()) << probe.error();
  const CliResult r =
      RunCtl({"-q", "--json", "-p", probe.port(), "-p", "/nonexistent/ttyQ", "info"});
  EXPECT_EQ(r.exit, 6) << Describe(r);
  const json all = ParseJson(r);
  EXPECT_EQ(all["exit"], 6);
  const json& doc = all["ports"];
  ASSERT_TRUE(doc.is_array());
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc[0]["outcome"], "ok");
  EXPECT_FALSE(doc[0].contains("failure"));
  EXPECT_EQ(doc[0]["serialNumber"], "12345678");
  EXPECT_EQ(doc[1]["port"], "/nonexistent/ttyQ");
  EXPECT_EQ(doc[1]["outcome"], "failed");
  EXPECT_EQ(doc[1]["failure"]["code"], -1001);
  // The words a person reads first, the code after them.
  EXPECT_EQ(doc[1]["failure"]["message"].get<std::string>().rfind(
                "opening the port failed: the port cannot be opened or set to that speed "
                "(-1001 port-open-failed)",
                0),
            0u)
      << doc[1]["failure"]["message"];
}

// ---------------------------------------------------------------- update outcomes

// A probe that runs firmware 1.03 and holds a network setup, so that a run
// that must not touch either can be seen not to.
SimState OldProbe() {
  SimState state;
  const std::uint8_t marker[] = {0xAA, 0x55, 0x55, 0xAA, 0x25, 0x67};
  for (std::uint32_t i = 0; i < sizeof marker; ++i) state.flash.Set(0x1040000 + i, marker[i]);
  for (std::uint32_t a = 0x1040006; a < 0x1041000; ++a)
    state.flash.Set(a, static_cast<std::uint8_t>(a * 7));
  for (std::uint32_t a = 0x1008000; a < 0x1008068; ++a) state.flash.Set(a, 0x5A);
  return state;
}

TEST(CliUpdateOutcomeTest, BadImagesLeaveFirmwareAndSetupAsTheyWere) {
  const std::string version = S3(0x1040004, {0x25, 0x69});
  const struct {
    const char* name;
    std::string image;
    std::string says;
  } cases[] = {
      {"outside the firmware sectors", version + S3(0x1000000, {1, 2, 3, 4}),
       "address 0x1000000 is outside the firmware sectors"},
      {"in the setup block", version + S3(0x1008000, {1, 2, 3, 4}), "(the setup block)"},
      {"in the marker word", S3(0x1040000, {0xAA, 0x55, 0x55, 0xAA}) + version,
       "in the marker word"},
      {"overlapping records", version + S3(0x1040010, {1, 2, 3, 4}) + S3(0x1040012, {9}),
       "address 0x1040012 was already given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir images;
    images.Write("QVXPQ3FW.106", c.image);
    Probe probe(OldProbe());
    ASSERT_TRUE(probe.ok()) << probe.error();
    const CliResult r =
        RunCtl({"-p", probe.port(), "--images", images.path().string(), "--json", "update"});
    EXPECT_EQ(r.exit, 5) << Describe(r);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    const json doc = PortOf(ParseJson(r));
    EXPECT_EQ(doc["outcome"], "failed");
    EXPECT_EQ(doc["images"]["firmware"]["status"], "not-attempted");
    EXPECT_TRUE(probe.StopAndLoadState() == OldProbe()) << "the flash changed";
  }
}

TEST(CliUpdateOutcomeTest, FailuresAreReportedAsTheyHappened) {
  const std::string firmware = ImagesDir() + "/QVXPQ3FW.105";
  const struct {
    const char* name;
    Args sim;
    Args update;
    int exit;
    std::string says;
    const char* firmwareStatus;
    const char* logicStatus;
    bool markerLeft;  // the marker stands at the end
  } cases[] = {
      {"firmware step fails",
       {"--program-fail", "0x1040400-0x1040500"},
       {},
       4,
       "firmware update failed: program-memory status not zero (-4007 program-failed)",
       "failed",
       "not-attempted",
       false},
      {"erase does not erase",
       {"--erase-ignored"},
       {},
       4,
       "the probe reports firmware 0.97, the programmed image carries 1.05",
       "failed",
       "verified",
       true},
      {"read-back differs",
       {"--program-ignore", "0x1040800-0x1040803"},
       {"--verify"},
       4,
       "at 0x1040800: expected ",
       "failed",
       "not-attempted",
       false},
      {"up to date, flash differs",
       {},
       {"--verify"},
       4,
       "verifying the firmware failed at 0x1040800: the flash differs",
       "failed",
       "not-attempted",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Over the old firmware, an erase that did not erase leaves the AND of both
    // version words (0x2567 & 0x2569: 0.97).
    SimState initial = OldProbe();
    if (std::string(c.name) != "erase does not erase") initial.flash = SimFlash();
    if (std::string(c.name) == "up to date, flash differs") {
      // Firmware 1.05 as the image, one byte of it changed since.
      const ImageLoad<FirmwareImage> image = LoadFirmwareImage(firmware);
      ASSERT_TRUE(image);
      initial.flash = test::UpdatedFlash(*image.image);
      initial.flash.Set(0x1040800, static_cast<std::uint8_t>(~initial.flash.At(0x1040800)));
    }
    Probe probe(initial, c.sim);
    ASSERT_TRUE(probe.ok()) << probe.error();
    Args args{"-p",     probe.port(), "--images",   ImagesDir(),
              "--json", "update",     "--firmware", firmware};
    args.insert(args.end(), c.update.begin(), c.update.end());
    const CliResult r = RunCtl(args);
    EXPECT_EQ(r.exit, c.exit) << Describe(r);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    const json doc = PortOf(ParseJson(r));
    EXPECT_EQ(doc["outcome"], "failed");
    EXPECT_EQ(doc["exit"], c.exit);
    EXPECT_EQ(doc["serialNumber"], "12345678");
    EXPECT_EQ(doc["images"]["firmware"]["status"], c.firmwareStatus);
    EXPECT_EQ(doc["images"]["logic"]["status"], c.logicStatus);
    EXPECT_TRUE(doc["failure"].contains("step")) << doc;
    const SimState state = probe.StopAndLoadState();
    const bool marker = state.flash.At(0x1040000) == 0xAA && state.flash.At(0x1040003) == 0xAA;
    EXPECT_EQ(marker, c.markerLeft);
  }
}

// An EPLD left in ISP mode does not run its logic: when the three attempts
// at leaving it get no valid reply, the update or erase fails, also though
// everything before passed.
TEST(CliUpdateOutcomeTest, AFailureToLeaveIspModeFailsTheRun) {
  const struct {
    const char* name;
    Args command;
    // The command number of the first "leave ISP mode" request: after the
    // connect's two, the chain's own before it.
    const char* leave;
    const char* leave2;
    const char* leave3;
  } cases[] = {
      // enter, type, erase, 134 rows and the signature, their 134 reads and the signature's
      {"update --only logic", {"update", "--only", "logic"}, "276", "277", "278"},
      {"erase --yes", {"erase", "--yes"}, "6", "7", "8"},  // enter, type, erase
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Probe probe({"--drop-reply", c.leave, "--corrupt-reply", c.leave2, "--wrong-length", c.leave3});
    ASSERT_TRUE(probe.ok()) << probe.error();
    Args args{"-p", probe.port(), "--images", ImagesDir(), "--json"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    const CliResult r = RunCtl(args);
    EXPECT_EQ(r.exit, 4) << Describe(r);
    EXPECT_NE(r.err.find("leaving ISP mode failed"), std::string::npos) << r.err;
    const json doc = PortOf(ParseJson(r));
    EXPECT_EQ(doc["outcome"], "failed");
    EXPECT_EQ(doc.value("failure", json::object()).value("step", ""), "leaving ISP mode") << doc;
  }
}

// No image for a part that must be programmed (here a blank probe, which
// lacks both) is a bad input, whether the folder is empty or mistyped:
// nothing is erased. info and watch say what is wrong with the folder.
TEST(CliUpdateOutcomeTest, NoImagesIsABadInputAndNothingChanges) {
  test::TempDir empty;
  const std::string missing = (empty.path() / "no-such-folder").string();
  for (const std::string& images : {empty.path().string(), missing}) {
    SCOPED_TRACE(images);
    Probe probe;
    ASSERT_TRUE(probe.ok()) << probe.error();
    const CliResult r = RunCtl({"-p", probe.port(), "--images", images, "--json", "update"});
    EXPECT_EQ(r.exit, 5) << Describe(r);
    EXPECT_NE(r.err.find("no image QVXPQ3FW.NNN in " + images), std::string::npos) << r.err;
    const json doc = PortOf(ParseJson(r));
    EXPECT_EQ(doc["outcome"], "failed");
    EXPECT_NE(doc["images"]["firmware"]["status"], "up-to-date");
    EXPECT_EQ(r.err.find("erase"), std::string::npos) << r.err;
    EXPECT_TRUE(probe.StopAndLoadState() == SimState());

    Probe other;
    ASSERT_TRUE(other.ok()) << other.error();
    const CliResult info = RunCtl({"-p", other.port(), "--images", images, "info"});
    EXPECT_EQ(info.exit, 0) << Describe(info);
    EXPECT_NE(info.err.find(images == missing
                                ? "warning: the image folder " + images + " does not exist"
                                : "warning: the image folder " + images + " holds no image"),
              std::string::npos)
        << info.err;
    const CliResult watch = RunCtl({"-p", other.port(), "--images", images, "watch", "update"});
    EXPECT_EQ(watch.exit, 5) << Describe(watch);
    EXPECT_NE(watch.err.find("watch update: no image QVXPQ3FW.NNN or COPJED20.NNN in"),
              std::string::npos)
        << watch.err;
  }
}

// The program-memory commands of a --trace, in the order sent: address and data length.
std::vector<std::pair<std::uint32_t, std::size_t>> TracedProgramCommands(const std::string& err) {
  std::vector<std::pair<std::uint32_t, std::size_t>> commands;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(" -> ");
    if (line.rfind("trace: ", 0) != 0 || at == std::string::npos) continue;
    std::istringstream hex(line.substr(at + 4));
    std::vector<std::uint32_t> bytes;
    for (std::string byte; hex >> byte;) bytes.push_back(std::stoul(byte, nullptr, 16));
    // Two header bytes, then the command, address and length.
    if (bytes.size() < 9 || bytes[2] != 0x68) continue;
    commands.emplace_back(bytes[3] << 24 | bytes[4] << 16 | bytes[5] << 8 | bytes[6],
                          bytes.size() - 9);
  }
  return commands;
}

// Packed writes against a loader with a smaller limit, and through a lost
// reply: whatever happens on the way, the flash ends up holding the image and
// the marker is the last write.
TEST(CliUpdateOutcomeTest, PackedWritesEndWithTheImageAndTheMarkerLast) {
  const std::string firmware = ImagesDir() + "/QVXPQ3FW.105";
  const ImageLoad<FirmwareImage> image = LoadFirmwareImage(firmware);
  ASSERT_TRUE(image);
  const SimFlash expected = test::UpdatedFlash(*image.image);
  const struct {
    const char* name;
    Args sim;
    Args update;
    const char* status;
    const char* fellBack;  // the reason, or null when packed writes went through
  } cases[] = {
      {"the loader refuses long commands",
       {"--max-program", "256"},
       {"--packed"},
       "programmed",
       "refused"},
      // Commands: query, identify, three erases, the first packed command and
      // its read-back, the second and its read-back; the third's reply is lost.
      {"a reply is lost", {"--drop-reply", "10"}, {"--packed"}, "programmed", nullptr},
      {"read back in full",
       {"--max-program", "512"},
       {"--packed=1024", "--verify"},
       "verified",
       "refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Probe probe(c.sim);
    ASSERT_TRUE(probe.ok()) << probe.error();
    Args args{"-p",     probe.port(), "--trace",    "--json", "update",
              "--only", "firmware",   "--firmware", firmware};
    args.insert(args.end(), c.update.begin(), c.update.end());
    const CliResult r = RunCtl(args);
    ASSERT_EQ(r.exit, 0) << Describe(r);
    const json writes = PortOf(ParseJson(r))["images"]["firmware"]["writes"];
    const json firmwareJson = PortOf(ParseJson(r))["images"]["firmware"];
    EXPECT_EQ(firmwareJson["status"], c.status);
    EXPECT_EQ(writes["mode"], "packed") << writes;
    EXPECT_EQ(writes["maxBytes"], 1024);
    if (c.fellBack != nullptr) {
      EXPECT_EQ(writes["fellBack"]["reason"], c.fellBack) << writes;
      EXPECT_NE(r.err.find(": packed writes: the loader refused the 1020-byte program command at "
                           "0x1040004 (-4007 program-failed); going on with one program command "
                           "per record"),
                std::string::npos);
    } else {
      EXPECT_FALSE(writes.contains("fellBack")) << writes;
    }
    const auto commands = TracedProgramCommands(r.err);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), std::make_pair(kFirmwareMarkerAddress, std::size_t{4}));
    EXPECT_EQ(std::count(commands.begin(), commands.end(), commands.back()), 1);
    // The command whose reply was lost went out again. (Without a lost reply
    // a busy machine may still send one again whose reply came late, so
    // only the lost reply's case is held to it.)
    const std::set<std::pair<std::uint32_t, std::size_t>> distinct(commands.begin(),
                                                                   commands.end());
    if (c.sim[0] == "--drop-reply") {
      EXPECT_LT(distinct.size(), commands.size());
    }
    EXPECT_TRUE(probe.StopAndLoadState().flash == expected) << "the flash differs from the image";
  }
}

// A loader that reports success for writes (and erases) it did not do, met
// by packed writes: after the fallback the run reads back what it wrote again
// in that sector, also without --verify, and fails at the place it cannot
// make right instead of marking the firmware valid.
TEST(CliUpdateOutcomeTest, APackedFallbackDoesNotMarkUnconfirmedWrites) {
  const std::string firmware = ImagesDir() + "/QVXPQ3FW.105";
  const ImageLoad<FirmwareImage> image = LoadFirmwareImage(firmware);
  ASSERT_TRUE(image);
  // The image with the record at 0x10401E4 missing, under a valid marker:
  // what an update through a loader that ignored that record left behind.
  SimState holed;
  holed.flash = test::UpdatedFlash(*image.image);
  for (std::uint32_t a = 0x10401E4; a < 0x1040204; ++a) holed.flash.Set(a, 0xFF);
  test::TempDir dir;
  // No version in its name: programmed although the probe reports 1.05.
  const auto unversioned = dir.path() / "fw.srec";
  std::filesystem::copy_file(firmware, unversioned);
  const struct {
    const char* name;
    Args sim;
    SimState initial;
    const char* says;
    std::uint32_t address;
  } cases[] = {
      {"programs ignored in a range",
       {"--program-ignore", "0x1040200-0x1040203"},
       {},
       "the flash differs from the image at 0x10401E4",
       0x10401E4},
      {"erasing ignored too",
       {"--program-ignore", "0x1040200-0x1040203", "--erase-ignored"},
       holed,
       "erase-failed",
       0x1040000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Probe probe(c.initial, c.sim);
    ASSERT_TRUE(probe.ok()) << probe.error();
    const CliResult r = RunCtl({"-p", probe.port(), "--trace", "--json", "update", "--only",
                                "firmware", "--packed", "--firmware", unversioned.string()});
    EXPECT_EQ(r.exit, 4) << Describe(r);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("erased again"), std::string::npos) << "an erase told that did not erase";
    EXPECT_EQ(r.err.find("status not zero"), std::string::npos)
        << "a read-back that differs told as a status the loader never gave";
    const json doc = PortOf(ParseJson(r));
    EXPECT_EQ(doc["images"]["firmware"]["writes"]["fellBack"]["reason"], "read-back-differs");
    EXPECT_EQ(doc.value("failure", json::object()).value("address", 0u), c.address) << doc;
    const auto commands = TracedProgramCommands(r.err);
    EXPECT_EQ(std::count(commands.begin(), commands.end(),
                         std::make_pair(kFirmwareMarkerAddress, std::size_t{4})),
              0)
        << "the marker was written";
    EXPECT_EQ(probe.StopAndLoadState().flash.At(0x10401E4), 0xFF);
  }
}

// The firmware file is read once, for programming and read-back alike.
TEST(CliUpdateOutcomeTest, UpdateWithVerifyOpensTheFirmwareFileOnce) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is needed";
  test::TempDir dir;
  const auto firmware = dir.path() / "QVXPQ3FW.105";
  std::filesystem::copy_file(ImagesDir() + "/QVXPQ3FW.105", firmware);
  Probe probe;
  ASSERT_TRUE(probe.ok()) << probe.error();
  const auto log = dir.path() / "trace";
  // LeakSanitizer cannot run under ptrace; a sanitizer build must not fail for it.
  const std::string command =
      "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=open,openat -o '" + log.string() + "' '" +
      test::CtlPath().string() + "' -q -p '" + probe.port() + "' --images '" + ImagesDir() +
      "' update --verify --firmware '" + firmware.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream trace(log);
  int opens = 0;
  for (std::string line; std::getline(trace, line);) {
    if (line.find(firmware.string()) != std::string::npos) ++opens;
  }
  EXPECT_EQ(opens, 1);
}

// The documents of every command that works on probes, passed and failed,
// against the schema kept beside their description in docs/.
TEST(CliUpdateOutcomeTest, OutcomeRecordsFollowTheSchema) {
  if (std::system("python3 -c 'import jsonschema' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3-jsonschema is needed";
  }
  Probe probe;
  ASSERT_TRUE(probe.ok()) << probe.error();
  Probe failing({"--program-fail", "0x1040400-0x1040500"});
  ASSERT_TRUE(failing.ok()) << failing.error();
  Probe limited({"--max-program", "256"});
  ASSERT_TRUE(limited.ok()) << limited.error();
  const std::vector<Args> runs = {
      {"-p", limited.port(), "update", "--packed"},
      {"-p", probe.port(), "-p", "/nonexistent/ttyQ", "info"},
      {"-p", probe.port(), "update", "--verify"},
      {"-p", probe.port(), "update", "--verify"},  // up to date: compared only
      {"-p", failing.port(), "update"},
      {"-p", probe.port(), "netconfig", "--ip", "10.0.0.2"},
      {"-p", probe.port(), "erase", "-y"},
      {"-p", probe.port(), "start"},
  };
  test::TempDir dir;
  std::string files;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    Args args = runs[i];
    args.insert(args.end(), {"-q", "--json", "--images", ImagesDir()});
    const CliResult r = RunCtl(args);
    ASSERT_FALSE(ParseJson(r).is_discarded()) << Describe(r);
    EXPECT_EQ(ParseJson(r)["exit"], r.exit);
    files += " '" + dir.Write("doc" + std::to_string(i), r.out).string() + "'";
  }
  const std::string schema = std::string(QUORV_SOURCE_DIR) + "/docs/outcome.schema.json";
  const std::string check =
      "python3 -c 'import json, sys, jsonschema\n"
      "schema = json.load(open(sys.argv[1]))\n"
      "for name in sys.argv[2:]:\n"
      "    jsonschema.validate(json.load(open(name)), schema)' '" +
      schema + "'" + files;
  EXPECT_EQ(std::system(check.c_str()), 0) << "a document does not follow " << schema;
}

// ---------------------------------------------------------------- a station's defaults and record

// One report line per probe and run, appended by several runs to one file;
// the environment gives what the command line leaves out.
TEST(CliStationTest, ReportLinesAndDefaultsFromTheEnvironment) {
  Probe probe;
  ASSERT_TRUE(probe.ok()) << probe.error();
  test::TempDir dir;
  const std::string report = (dir.path() / "station.jsonl").string();
  const std::string link = (dir.path() / "probe-link").string();
  std::filesystem::create_symlink(probe.port(), link);

  ::setenv("QUORV_PORT", probe.port().c_str(), 1);
  ::setenv("QUORV_REPORT", report.c_str(), 1);
  const CliResult logicOnly = RunCtl({"-q", "--images", ImagesDir(), "update", "--only", "logic"});
  ::setenv("QUORV_PORT", "/nonexistent/ttyQ", 1);  // -p wins
  ::setenv("QUORV_SPEED", "9600", 1);
  const CliResult info = RunCtl({"-q", "-p", probe.port(), "-s", "115200", "info"});
  const CliResult twice = RunCtl({"-q", "-p", probe.port(), "-p", link, "info"});
  ::unsetenv("QUORV_PORT");
  ::unsetenv("QUORV_REPORT");
  ::unsetenv("QUORV_SPEED");
  EXPECT_EQ(logicOnly.exit, 0) << Describe(logicOnly);
  EXPECT_EQ(info.exit, 0) << Describe(info);
  // The same device through a symbolic link: refused before anything opens.
  EXPECT_EQ(twice.exit, 2) << Describe(twice);
  EXPECT_NE(twice.err.find("is the same device as " + probe.port()), std::string::npos)
      << twice.err;

  std::ifstream in(report);
  std::vector<json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["command"], "update");
  EXPECT_EQ(lines[0]["port"], probe.port());
  EXPECT_EQ(lines[0]["outcome"], "ok");
  EXPECT_EQ(lines[0]["images"]["firmware"]["status"], "skipped");
  EXPECT_EQ(lines[0]["images"]["logic"]["status"], "verified");
  EXPECT_EQ(lines[0]["after"]["logic"], "1.05");
  EXPECT_EQ(lines[0]["after"]["firmware"], lines[0]["before"]["firmware"]);
  EXPECT_EQ(lines[1]["command"], "info");
  EXPECT_EQ(lines[1]["speed"], 115200) << lines[1];
  for (const json& line : lines) {
    EXPECT_EQ(line["serialNumber"], "12345678");
    EXPECT_FALSE(line["host"].get<std::string>().empty());
  }

  if (std::system("python3 -c 'import jsonschema' >/dev/null 2>&1") != 0) return;
  const std::string schema = std::string(QUORV_SOURCE_DIR) + "/docs/outcome.schema.json";
  const std::string check =
      "python3 -c 'import json, sys, jsonschema\n"
      "schema = json.load(open(sys.argv[1]))\n"
      "line = dict(schema[\"$defs\"][\"reportLine\"], **{\"$defs\": schema[\"$defs\"]})\n"
      "for text in open(sys.argv[2]):\n"
      "    jsonschema.validate(json.loads(text), line)' '" +
      schema + "' '" + report + "'";
  EXPECT_EQ(std::system(check.c_str()), 0) << "a report line does not follow " << schema;
}

// A dry run reads the probe and the images, tells the plan, and leaves the
// probe's flash and EPLD exactly as they were.
TEST(CliStationTest, DryRunTellsThePlanAndChangesNothing) {
  const SimState initial;
  Probe probe(initial);
  ASSERT_TRUE(probe.ok()) << probe.error();
  const CliResult text =
      RunCtl({"-q", "-p", probe.port(), "--images", ImagesDir(), "update", "--dry-run"});
  const CliResult doc = RunCtl({"-q", "--json", "-p", probe.port(), "--images", ImagesDir(),
                                "update", "--dry-run", "--only", "firmware"});
  const CliResult erase = RunCtl({"-q", "-p", probe.port(), "erase", "--dry-run"});
  const CliResult net =
      RunCtl({"-q", "-p", probe.port(), "netconfig", "--ip", "10.0.0.2", "--dry-run"});
  EXPECT_EQ(probe.StopAndLoadState(), initial);
  EXPECT_EQ(net.exit, 0) << Describe(net);
  EXPECT_NE(net.out.find(": would write the setup block: MAC 02A7C3123456, IP 10.0.0.2"),
            std::string::npos)
      << net.out;
  EXPECT_EQ(erase.exit, 0) << Describe(erase);
  EXPECT_NE(erase.out.find(": would erase the EPLD (logic unknown) and every flash sector"),
            std::string::npos)
      << erase.out;
  EXPECT_EQ(text.exit, 0) << Describe(text);
  EXPECT_NE(text.out.find(": firmware: would program QVXPQ3FW.105 (the probe has unknown, the "
                          "image carries 1.05)"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find(": logic: would program COPJED20.105"), std::string::npos) << text.out;
  const json port = PortOf(ParseJson(doc));
  EXPECT_EQ(port["dryRun"], true);
  EXPECT_EQ(port["plan"]["firmware"]["program"], true);
  EXPECT_EQ(port["plan"]["logic"]["program"], false);
  EXPECT_EQ(port["plan"]["logic"]["reason"], "left out by --only");
  EXPECT_FALSE(port.contains("images")) << port;
}

// ---------------------------------------------------------------- image-info

// One data record, then header records up to just over 64 MiB.
std::filesystem::path LargeValidImage(test::TempDir& dir) {
  const std::string line = "S0030000FC\n";
  std::string text = S3(0x1040004, {1, 2, 3, 4});
  text.reserve((64u << 20) + 2 * line.size());
  while (text.size() <= (64u << 20)) text += line;
  return dir.Write("large.105", text);
}

TEST(CliImageInfoTest, GoodAndBadFiles) {
  test::TempDir dir;
  const std::string header = "S0030000FC\n";
  struct Case {
    const char* name;
    std::string path;  // a sample beside the program, or a file written here
    int exit;
    json expected;  // keys the JSON report must carry with these values
    std::string problem;
  };
  const Case cases[] = {
      {"sample firmware",
       ImagesDir() + "/QVXPQ3FW.105",
       0,
       {{"format", "srecord"},
        {"good", true},
        {"fitsFirmwareSectors", true},
        {"markerWordFree", true}},
       ""},
      {"sample logic",
       ImagesDir() + "/COPJED20.105",
       0,
       {{"format", "jedec"}, {"good", true}, {"fuseRows", 134}},
       ""},
      {"two records in one range",
       dir.Write("two.105", header + S3(0x1040004, {1, 2, 3, 4}) + S3(0x1040008, {5, 6})).string(),
       0,
       {{"good", true},
        {"dataRecords", 2},
        {"otherRecords", 1},
        {"dataBytes", 6},
        {"ranges", json::array({{{"first", 0x1040004}, {"end", 0x104000A}}})}},
       ""},
      {"checksum wrong",
       dir.Write("sum.105", header + S3(0x1040004, {1}) + "S3060104000801EE\n").string(),
       5,
       {{"good", false}, {"badLine", 3}},
       "checksum 0xEE, expected 0xEB"},
      {"outside the firmware sectors",
       dir.Write("out.105", S3(0x1008000, {1, 2, 3, 4})).string(),
       5,
       {{"good", false}, {"fitsFirmwareSectors", false}},
       "outside the firmware sectors"},
      {"on the marker word",
       dir.Write("marker.105", S3(0x1040002, {1, 2, 3, 4})).string(),
       5,
       {{"good", false}, {"markerWordFree", false}},
       "marker word"},
      {"no data", dir.Write("empty.105", header).string(), 5, {{"good", false}}, "no data record"},
      // Valid records all through, but more of them than any image has: the
      // update refuses the file for its size, and so does the verdict.
      {"larger than an image can be",
       LargeValidImage(dir).string(),
       5,
       {{"good", false}},
       "no firmware image is larger than 64 MiB"},
      {"missing file", (dir.path() / "none.105").string(), 5, {{"good", false}}, "cannot open"},
      {"short fuse row",
       dir.Write("short.jed", JedecWithRows(133)).string(),
       5,
       {{"format", "jedec"}, {"good", false}, {"fuseRows", 133}},
       "fuse row 133"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliResult r = RunCtl({"image-info", c.path, "--json"});
    EXPECT_EQ(r.exit, c.exit) << Describe(r);
    const json doc = ParseJson(r);
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(doc[key], value) << key;
    if (!c.problem.empty()) {
      EXPECT_NE(doc["problem"].get<std::string>().find(c.problem), std::string::npos)
          << doc["problem"];
      EXPECT_NE(r.err.find(c.problem), std::string::npos) << r.err;
    }
    // The text report ends with its verdict.
    const CliResult text = RunCtl({"image-info", c.path});
    EXPECT_EQ(text.exit, c.exit);
    EXPECT_NE(
        text.out.find(c.exit == 0 ? "verdict                good" : "verdict                bad"),
        std::string::npos)
        << text.out;
  }
}

// The fuse count and checksum are not the update's business: a mismatch is
// a warning, and the file stays good.
TEST(CliImageInfoTest, JedecFieldsThatDisagreeAreWarnedAbout) {
  test::TempDir dir;
  std::string text = JedecWithRows(134);
  text.replace(text.find("QF32160"), 7, "QF32161");
  text.insert(text.size() - 1, "C0000*\n");  // before the closing ETX
  const CliResult r = RunCtl({"image-info", dir.Write("odd.jed", text).string(), "--json"});
  EXPECT_EQ(r.exit, 0) << Describe(r);
  const json doc = ParseJson(r);
  EXPECT_EQ(doc["good"], true);
  ASSERT_EQ(doc["warnings"].size(), 2u) << doc;
  EXPECT_EQ(doc["warnings"][0], "the QF field counts 32161 fuses; the fuse list has 32160");
  EXPECT_EQ(doc["warnings"][1].get<std::string>().rfind("fuse checksum C0000 in the file", 0), 0u);
}

}  // namespace
}  // namespace quorv
