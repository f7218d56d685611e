// The --report file as a station's record: what may stand behind its name,
// and that it never holds half a line, whatever cut the line short.
#include "cli/report_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/in_child.h"
#include "tests/support/temp_dir.h"

namespace quorv {
namespace {

using namespace std::chrono_literals;
using cli::ReportFile;
using nlohmann::json;

json Line(const std::string& serial) {
  return {{"port", "/dev/ttyQ0"}, {"outcome", "ok"}, {"serialNumber", serial}};
}

std::vector<std::string> LinesOf(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A device or a FIFO takes the lines but cannot be synced: that loses nothing.
TEST(ReportFileTest, DevicesAndFifosWithAReaderTakeTheLines) {
  test::TempDir dir;
  const std::string fifo = (dir.path() / "lines").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);

  for (const std::string& path : {std::string("/dev/null"), fifo}) {
    SCOPED_TRACE(path);
    ReportFile report;
    ASSERT_EQ(report.Open(path), "");
    EXPECT_TRUE(report.Append(Line("12345678")));
  }
  char got[256] = {};
  ASSERT_GT(::read(reader, got, sizeof got - 1), 0);
  EXPECT_EQ(std::string(got), cli::ReportLineText(Line("12345678")));
  ::close(reader);
  EXPECT_FALSE(cli::ReportLineLost());
}

// Waiting for a reader would hang the run before its first port; refused at once.
TEST(ReportFileTest, AFifoThatNoProgramReadsIsRefusedAtOnce) {
  test::TempDir dir;
  const std::string fifo = (dir.path() / "lines").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ReportFile report;
  auto opened = std::async(std::launch::async, [&] { return report.Open(fifo); });
  if (opened.wait_for(5s) == std::future_status::timeout) {
    ADD_FAILURE() << "the open waits for a reader";
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // lets it go on
    opened.wait();
    ::close(reader);
    return;
  }
  EXPECT_EQ(opened.get(), "the report file " + fifo + " is a FIFO that no program reads");
  EXPECT_FALSE(report.IsOpen());
}

// A full disk (here: the file size limit) cuts the line short: the part that
// went in is cut off again, so that the next line starts a line of its own.
TEST(ReportFileTest, ALineCutShortLeavesNoHalfLine) {
  test::TempDir dir;
  const auto path = dir.path() / "station.jsonl";
  {
    ReportFile report;
    ASSERT_EQ(report.Open(path.string()), "");
    ASSERT_TRUE(report.Append(Line("first")));
  }
  const auto before = std::filesystem::file_size(path);

  const int child = test::InChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);  // the write then returns short instead of ending the process
    const rlimit limit{static_cast<rlim_t>(before + 10), static_cast<rlim_t>(before + 10)};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    ReportFile report;
    if (!report.Open(path.string()).empty()) return 4;
    if (report.Append(Line(std::string(100, 'x')))) return 5;
    return cli::ReportLineLost() ? 0 : 6;
  });
  ASSERT_EQ(child, 0) << "3: no limit, 4: no open, 5: the line went in, 6: the loss went unnoticed";
  EXPECT_EQ(std::filesystem::file_size(path), before);

  ReportFile report;
  ASSERT_EQ(report.Open(path.string()), "");
  ASSERT_TRUE(report.Append(Line("second")));
  const std::vector<std::string> lines = LinesOf(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(json::parse(lines[0])["serialNumber"], "first");
  EXPECT_EQ(json::parse(lines[1])["serialNumber"], "second");
}

}  // namespace
}  // namespace quorv
