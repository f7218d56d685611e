// What each loader command puts on the wire, how long it lets the exchange
// wait, and what it does when nothing may or can be sent.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/frame.h"
#include "loader/commands.h"
#include "tests/loader/loader_fixture.h"

namespace quorv::test {
namespace {

Bytes TextBytes(const std::string& text, std::size_t count) {
  return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(count));
}

struct WireCase {
  const char* name;
  Operation run;
  Bytes request;
  std::uint32_t allowanceMs;
  bool afterQueryState = false;  // the state query is answered first
};

std::vector<WireCase> WireCases() {
  return {
      {"read memory", kReadMemory16, {0x65, 0x01, 0x04, 0x00, 0x00, 0x00, 0x10}, 10},
      {"erase sector", kEraseSector, {0x67, 0x01, 0x08, 0x00, 0x00}, 10000},
      {"program memory", kProgramMemory,
       Concat({0x68, 0x01, 0x04, 0xAB, 0xCD, 0x00, 0x04}, kProgramData), 1000},
      {"ISP on", kIspOn, {0x69, 0x01}, 100},
      {"ISP off", kIspOff, {0x69, 0x00}, 100},
      // A mode of 256 must not be cut to the byte 0, which would mean off.
      {"ISP on, any non-zero mode",
       [](LoaderLink& l, CommandOutputs&) { return LoaderSetIsp(l, 256); },
       {0x69, 0x01},
       100},
      {"read EPLD type", kReadEpldType, {0x6A}, 100},
      {"read fuse row", kReadFuseRow, {0x6B, 0x85}, 100},
      {"program fuse row", kProgramFuseRow, Concat({0x6C, 0x07}, TextBytes(kRowText, 240)), 300},
      {"read UES", kReadUes, {0x6D}, 100},
      {"program UES", kProgramUes, Concat({0x6E}, TextBytes(kUesText, 120)), 300},
      {"erase EPLD", kEraseEpld, {0x70}, 600},
      {"start firmware", kStartFirmware, {0x71}, 200},
      {"query state before identify", kIdentify, {0x72}, 10},
      {"identify", kIdentify, {0x64}, 1000, true},
      {"identify into a record", kIdentifyRecord, {0x64}, 1000, true},
  };
}

// The loader stays silent, so each request goes out three times and every
// attempt waits its full limit: the elapsed time shows the allowance used.
TEST_F(LoaderCommandTest, SendsTheRequestWithItsAllowanceAndPassesOnLinkFailures) {
  for (const auto& c : WireCases()) {
    SCOPED_TRACE(c.name);
    requests.clear();
    requestTicks.clear();
    CommandOutputs outputs;
    Answer([&c](const Bytes& request) -> std::optional<Bytes> {
      if (c.afterQueryState && request == Bytes{CMD_QUERY_STATE}) return Bytes{};
      return std::nullopt;
    });

    EXPECT_EQ(c.run(link, outputs), kLinkNoReply);
    const std::uint32_t end = clock.TickMs();

    std::vector<Bytes> expected;
    if (c.afterQueryState) expected.push_back({CMD_QUERY_STATE});
    expected.insert(expected.end(), 3, c.request);
    ASSERT_EQ(requests, expected);
    const std::uint32_t start = requestTicks[expected.size() - 3];
    const std::uint32_t limit = ExchangeByteLimitMs(c.request.size(), link.speed, c.allowanceMs);
    EXPECT_GE(end - start, 3 * limit);
    EXPECT_LE(end - start, 3 * limit + 15);
    EXPECT_EQ(outputs, CommandOutputs{});
  }
}

TEST_F(LoaderCommandTest, EveryOperationOnAClosedLinkSendsNothing) {
  link.open = 0;
  for (const auto& c : WireCases()) {
    SCOPED_TRACE(c.name);
    CommandOutputs outputs;
    EXPECT_EQ(c.run(link, outputs), kLinkNotOpen);
    EXPECT_EQ(outputs, CommandOutputs{});
  }
  // Even a request too long to send is first refused for the closed link.
  const Bytes large(2000);
  EXPECT_EQ(LoaderProgramMemory(link, 0, 2000, large.data()), kLinkNotOpen);
  EXPECT_TRUE(device.writes.empty());
}

TEST_F(LoaderCommandTest, ShortTextsAreRefusedBeforeAnythingIsSent) {
  AnswerAll({});
  const struct {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"fuse row of 239", [this] { LoaderProgramFuseRow(link, 1, std::string(239, '1')); }},
      {"empty fuse row", [this] { LoaderProgramFuseRow(link, 1, ""); }},
      {"UES of 119", [this] { LoaderProgramUes(link, std::string(119, '0')); }},
      {"empty UES", [this] { LoaderProgramUes(link, ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.run(), std::invalid_argument);
    EXPECT_TRUE(device.writes.empty());
  }
}

// A request may carry 1498 bytes; a longer one is refused whole, however
// long the caller's length is, and the request buffer is never overrun.
TEST_F(LoaderCommandTest, ProgramMemoryRefusesRequestsLongerThanAFrameCarries) {
  AnswerAll({CMD_PROGRAM_MEMORY, 0, 0, 0, 0, 0});
  const Bytes data = Counting(65535, 1);
  const struct {
    std::uint16_t length;
    StatusCode status;
  } cases[] = {{1491, kOk}, {1492, kLinkRequestTooLong}, {65535, kLinkRequestTooLong}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    requests.clear();
    device.writes.clear();
    EXPECT_EQ(LoaderProgramMemory(link, 0x01040000, c.length, data.data()), c.status);
    if (c.status == kOk) {
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].size(), 1498u);
      EXPECT_TRUE(std::equal(data.begin(), data.begin() + c.length, requests[0].begin() + 7));
    } else {
      EXPECT_TRUE(device.writes.empty());
    }
  }
}

}  // namespace
}  // namespace quorv::test
