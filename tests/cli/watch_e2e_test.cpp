// `quorvctl watch` against simulated probes whose ports appear and go away
// in a folder it watches: quorvsim's --link puts a probe's port there while
// it runs and takes it away when it stops.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ctl_process.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"

namespace quorv {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using test::CtlProcess;

// A probe plugged into the watched folder as `name`, until it is stopped.
std::unique_ptr<test::SimProcess> PlugIn(const test::TempDir& dir, const std::string& name,
                                         const std::string& serial,
                                         std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"--listen-speed", "115200", "--serial",
                                serial,           "--link", (dir.path() / name).string()};
  args.insert(args.end(), extra.begin(), extra.end());
  auto sim = std::make_unique<test::SimProcess>(args);
  EXPECT_TRUE(sim->ok()) << sim->error();
  return sim;
}

std::vector<json> ReadReport(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

std::size_t Count(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// Three probes plugged in one after another, one of them twice, beside one
// that stays plugged in the whole time: each plug-in is one run and one
// report line, and the probe that stays is run once.
TEST(WatchTest, RunsEachProbeOncePerPlugIn) {
  test::TempDir dir;
  const std::filesystem::path report = dir.path() / "station.jsonl";
  const std::string state = (dir.path() / "qd.json").string();
  auto stays = PlugIn(dir, "ttyQA", "QA000001");
  CtlProcess watch(
      {"-p", (dir.path() / "ttyQ*").string(), "--report", report.string(), "watch", "update"});
  ASSERT_TRUE(watch.ReadUntil("(1 ok, 0 failed)")) << watch.text();
  std::vector<std::unique_ptr<test::SimProcess>> probes;
  probes.push_back(PlugIn(dir, "ttyQB", "QB000002"));
  ASSERT_TRUE(watch.ReadUntil("(2 ok, 0 failed)")) << watch.text();
  probes.push_back(PlugIn(dir, "ttyQC", "QC000003"));
  ASSERT_TRUE(watch.ReadUntil("(3 ok, 0 failed)")) << watch.text();
  probes.push_back(PlugIn(dir, "ttyQD", "QD000004", {"--state", state}));
  ASSERT_TRUE(watch.ReadUntil("(4 ok, 0 failed)")) << watch.text();
  // Unplugged and plugged in again: the same probe, now up to date.
  EXPECT_EQ(probes.back()->Stop(), 0);
  probes.back() = PlugIn(dir, "ttyQD", "QD000004", {"--state", state});
  ASSERT_TRUE(watch.ReadUntil("(5 ok, 0 failed)")) << watch.text();
  // A few more looks at the ports: none of them runs again.
  std::this_thread::sleep_for(1500ms);
  watch.Signal(SIGINT);
  // Ended between probes: the probes' own status, not the signal's.
  EXPECT_EQ(watch.Wait(20s), 0) << watch.text();
  EXPECT_NE(watch.text().find("watch ended: 5 probes, 5 ok, 0 failed"), std::string::npos)
      << watch.text();
  EXPECT_EQ(Count(watch.text(), "ttyQA: ok: serial QA000001, firmware 1.05, logic 1.05"), 1u)
      << watch.text();

  const std::vector<json> lines = ReadReport(report);
  ASSERT_EQ(lines.size(), 5u);
  const char* serials[] = {"QA000001", "QB000002", "QC000003", "QD000004", "QD000004"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i]["serialNumber"], serials[i]);
    EXPECT_EQ(lines[i]["port"], (dir.path() / ("ttyQ" + std::string(1, serials[i][1]))).string());
    EXPECT_EQ(lines[i]["command"], "update");
    EXPECT_EQ(lines[i]["outcome"], "ok");
    EXPECT_EQ(lines[i]["after"]["firmware"], "1.05");
  }
  EXPECT_EQ(lines[3]["images"]["firmware"]["status"], "programmed");
  EXPECT_EQ(lines[4]["images"]["firmware"]["status"], "up-to-date");
  EXPECT_EQ(lines[4]["before"]["logic"], "1.05");
}

// A probe whose line goes dead in the middle of its run: that run fails, the
// count says so, --json gives one object per probe, and the exit status
// after Ctrl-C is the failure's.
TEST(WatchTest, APortThatGoesAwayDuringItsRunFailsThatRun) {
  test::TempDir dir;
  CtlProcess watch({"-q", "--json", "--attempts", "1", "-p", (dir.path() / "ttyQ*").string(),
                    "watch", "update"});
  auto pulled = PlugIn(dir, "ttyQE", "QE000005", {"--close-after", "12"});
  ASSERT_TRUE(watch.ReadUntil("\"outcome\":\"failed\"")) << watch.text();
  auto good = PlugIn(dir, "ttyQF", "QF000006");
  ASSERT_TRUE(watch.ReadUntil("\"outcome\":\"ok\"")) << watch.text();
  watch.Signal(SIGTERM);
  EXPECT_EQ(watch.Wait(20s), 4) << watch.text();
  EXPECT_NE(watch.text().find("watch ended: 2 probes, 1 ok, 1 failed"), std::string::npos)
      << watch.text();
  std::vector<json> objects;
  std::istringstream text(watch.text());
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && line[0] == '{') objects.push_back(json::parse(line));
  }
  ASSERT_EQ(objects.size(), 2u) << watch.text();
  EXPECT_EQ(objects[0]["serialNumber"], "QE000005");
  EXPECT_EQ(objects[0]["exit"], 4);
  EXPECT_EQ(objects[1]["serialNumber"], "QF000006");
  EXPECT_EQ(objects[1]["command"], "update");
}

}  // namespace
}  // namespace quorv
