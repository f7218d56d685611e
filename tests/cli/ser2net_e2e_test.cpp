// quorvctl through a real serial server: simulated probes on pseudo-terminals
// served by ser2net over telnet with COM-PORT control on loopback ports.
// Skipped where ser2net is not installed.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "sim/sim_state.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/ser2net_server.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"

namespace quorv {
namespace {

using nlohmann::json;
using test::CliResult;
using test::RunCtl;
using Args = std::vector<std::string>;

constexpr std::uint16_t kSampleFirmwareWord = 0x2569;  // after the marker of the sample image

std::string ImagesDir() {
  return test::CtlPath().parent_path().string();
}

std::string Describe(const CliResult& r) {
  return "exit " + std::to_string(r.exit) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

// A simulated probe listening at 9600 bit/s, reachable under a fixed link
// path in the test's directory, with its state file beside it.
class LinkedProbe {
 public:
  LinkedProbe(const test::TempDir& dir, const std::string& name, Args extra = {})
      : link_((dir.path() / name).string()),
        state_((dir.path() / (name + ".json")).string()),
        sim_(Arguments(link_, state_, std::move(extra))) {}

  bool ok() const { return sim_.ok(); }
  std::string error() const { return sim_.error(); }
  const std::string& link() const { return link_; }
  const std::string& statePath() const { return state_; }
  SimState StopAndLoadState() {
    EXPECT_EQ(sim_.Stop(), 0);
    SimState state;
    EXPECT_EQ(LoadSimState(state_, state), "");
    return state;
  }

 private:
  static Args Arguments(const std::string& link, const std::string& state, Args extra) {
    Args args{"--link", link, "--state", state};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  std::string link_;
  std::string state_;
  test::SimProcess sim_;
};

class Ser2netTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::Ser2netPath().empty()) GTEST_SKIP() << "ser2net is not installed";
  }
  test::TempDir dir_;
};

TEST_F(Ser2netTest, UpdateVerifyFrom9600To115200ThroughTheServer) {
  LinkedProbe probe(dir_, "probe");
  ASSERT_TRUE(probe.ok()) << probe.error();
  test::Ser2netServer server({probe.link()});
  ASSERT_TRUE(server.ok()) << server.error();

  const CliResult r = RunCtl({"-p", server.PortName(0), "--images", ImagesDir(), "--trace",
                              "update", "--verify", "--json"});
  ASSERT_EQ(r.exit, 0) << Describe(r);
  const json doc = json::parse(r.out, nullptr, false);
  const json& probeDoc = doc["ports"][0];
  EXPECT_EQ(probeDoc["images"]["firmware"]["status"], "verified") << r.out;
  EXPECT_EQ(probeDoc["after"]["firmware"], "1.05");
  EXPECT_EQ(probeDoc["after"]["logic"], "1.05");
  // The telnet negotiation and the speed switch show in the trace.
  const std::string port = server.PortName(0);
  EXPECT_NE(r.err.find("trace: " + port), std::string::npos);
  EXPECT_NE(r.err.find(" telnet <- SB COM-PORT SET-BAUDRATE answer 115200"), std::string::npos);
  EXPECT_NE(r.err.find(" 115200 -> "), std::string::npos);

  const SimState state = probe.StopAndLoadState();
  EXPECT_EQ(state.FirmwareWord(), kSampleFirmwareWord);
  EXPECT_EQ(state.LogicWord(), 7105);
}

TEST_F(Ser2netTest, TwoProbesBehindTwoServerPortsAtOnce) {
  LinkedProbe first(dir_, "first");
  LinkedProbe second(dir_, "second", {"--serial", "QX1234567C"});
  ASSERT_TRUE(first.ok() && second.ok()) << first.error() << second.error();
  test::Ser2netServer server({first.link(), second.link()});
  ASSERT_TRUE(server.ok()) << server.error();

  const CliResult r = RunCtl({"-p", server.PortName(0), "-p", server.PortName(1), "--images",
                              ImagesDir(), "-q", "update", "--json"});
  ASSERT_EQ(r.exit, 0) << Describe(r);
  const json doc = json::parse(r.out, nullptr, false);
  const json& ports = doc["ports"];
  ASSERT_TRUE(ports.is_array() && ports.size() == 2) << r.out;
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(ports[i]["port"], server.PortName(i));
    EXPECT_EQ(ports[i]["after"]["firmware"], "1.05");
    EXPECT_EQ(ports[i]["after"]["logic"], "1.05");
  }
  EXPECT_EQ(first.StopAndLoadState().LogicWord(), 7105);
  EXPECT_EQ(second.StopAndLoadState().LogicWord(), 7105);
}

TEST_F(Ser2netTest, APortTakenOrADeviceMissingIsAPortThatCannotBeOpened) {
  LinkedProbe probe(dir_, "probe");
  ASSERT_TRUE(probe.ok()) << probe.error();
  const std::string missing = (dir_.path() / "no-such-device").string();
  test::Ser2netServer server({probe.link(), missing});
  ASSERT_TRUE(server.ok()) << server.error();

  // Another client holds the first port. The server may still be closing the
  // device after its readiness check and turn this client away too; then it
  // says so and hangs up, and the client tries again.
  int holder = -1;
  for (int attempt = 0; attempt < 20 && holder < 0; ++attempt) {
    holder = test::ConnectLoopback(server.tcpPort(0));
    ASSERT_GE(holder, 0);
    // Telnet options come first; a client turned away then sees the end.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    for (auto now = std::chrono::steady_clock::now(); holder >= 0 && now < until;
         now = std::chrono::steady_clock::now()) {
      pollfd input{holder, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
      if (poll(&input, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
      char sink[256];
      if (read(holder, sink, sizeof sink) <= 0) {
        close(holder);
        holder = -1;
      }
    }
  }
  ASSERT_GE(holder, 0) << "the server never gave the first port to the holding client";

  struct Case {
    std::size_t port;
    const char* serverText;
  };
  for (const Case& c : {Case{0, "Port already in use"}, Case{1, "Device open failure"}}) {
    SCOPED_TRACE(c.serverText);
    const CliResult r = RunCtl({"-p", server.PortName(c.port), "info"});
    EXPECT_EQ(r.exit, 6) << Describe(r);
    EXPECT_NE(r.err.find(c.serverText), std::string::npos) << r.err;
  }
  close(holder);
}

TEST_F(Ser2netTest, ServerKilledWhileProgrammingNeverReportsSuccess) {
  // Saving the state after every change both slows the update down and
  // shows when programming has begun.
  LinkedProbe probe(dir_, "probe", {"--state-sync"});
  ASSERT_TRUE(probe.ok()) << probe.error();
  test::Ser2netServer server({probe.link()});
  ASSERT_TRUE(server.ok()) << server.error();

  std::thread killer([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(probe.statePath()) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.Kill();
  });
  const CliResult r =
      RunCtl({"-p", server.PortName(0), "--images", ImagesDir(), "--json", "--trace", "update"});
  killer.join();
  EXPECT_EQ(r.exit, 4) << Describe(r);
  const json doc = json::parse(r.out, nullptr, false);
  EXPECT_EQ(doc["ports"][0]["outcome"], "failed") << r.out;
  EXPECT_EQ(doc["ports"][0]["images"]["firmware"]["status"], "failed") << r.out;
  EXPECT_EQ(r.err.find("Updating firmware and logic passed!"), std::string::npos) << r.err;
  // The port reports the line gone; the exchange counts that as a failed
  // attempt like any other and ends with no reply after three.
  EXPECT_NE(r.err.find("<- failed: -1003 port-failed"), std::string::npos) << r.err;
  // The run stopped before the marker: the probe does not hold the new firmware.
  EXPECT_NE(probe.StopAndLoadState().FirmwareWord(), kSampleFirmwareWord);
}

}  // namespace
}  // namespace quorv
