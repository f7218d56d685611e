#include <gtest/gtest.h>

#include "tests/support/recording_ui.h"
#include "ui/progress_text.h"

namespace quorv {
namespace {

constexpr const char* kFormat = "Firmware: Programming Flash ... ( %u%% )";

TEST(FormatPercentTextTest, FillsTheNumberAndThePercentSign) {
  EXPECT_EQ(FormatPercentText(kFormat, 42), "Firmware: Programming Flash ... ( 42% )");
  EXPECT_EQ(FormatPercentText("%u%%%u", 7), "7%7");
  EXPECT_EQ(FormatPercentText("100%", 7), "100%");  // a lone '%' at the end stays
}

// One memory across two runs, as the window keeps it.
TEST(ShowProgressTest, WritesOnlyWhenTheWholePercentageChanges) {
  const struct {
    std::uint64_t total, done;
    const char* expected;  // nullptr: nothing written
  } steps[] = {
      {200, 0, nullptr},  // first run starts at the remembered 0
      {200, 1, nullptr},  // 0.5% is still 0
      {200, 2, "Firmware: Programming Flash ... ( 1% )"},
      {200, 3, nullptr},
      {200, 100, "Firmware: Programming Flash ... ( 50% )"},
      {200, 200, "Firmware: Programming Flash ... ( 100% )"},
      {0, 0, nullptr},  // an empty total shows nothing instead of dividing by it
      {300, 0, "Firmware: Programming Flash ... ( 0% )"},  // a second run shows 0% first
      // Large images: 64-bit arithmetic, no wrap back to small percentages.
      {64ull << 20, 50ull << 20, "Firmware: Programming Flash ... ( 78% )"},
  };
  test::RecordingUi ui;
  ProgressMemory memory;
  for (const auto& s : steps) {
    SCOPED_TRACE(testing::Message() << s.done << "/" << s.total);
    ui.Clear();
    ShowProgress(kFormat, ui, s.total, s.done, memory);
    if (s.expected == nullptr) {
      EXPECT_TRUE(ui.statusTexts.empty());
    } else {
      EXPECT_EQ(ui.statusTexts, std::vector<std::string>{s.expected});
    }
  }
}

}  // namespace
}  // namespace quorv
