// Frames on the wire: what FrameSend writes and what FrameReceive accepts.
#include "link/frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "link/frame_codec.h"
#include "tests/link/link_fixture.h"

namespace quorv::test {
namespace {

TEST(FrameSend, WritesTheStuffedFrameInOneWrite) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> payload;
    std::vector<std::uint8_t> wire;
  };
  const Case cases[] = {
      {"empty payload", {}, Bytes({0x10, 0x02, 0x10, 0x03, 0x00})},
      {"DLE bytes are doubled", Bytes({0x10, 0x41, 0x10}),
       Bytes({0x10, 0x02, 0x10, 0x10, 0x41, 0x10, 0x10, 0x10, 0x03, 0x41})},
      {"checksum 0x10 is doubled", Bytes({0x12, 0x02}),
       Bytes({0x10, 0x02, 0x12, 0x02, 0x10, 0x03, 0x10, 0x10})},
      {"STX and ETX in the data pass as they are", Bytes({0x02, 0x03}),
       Bytes({0x10, 0x02, 0x02, 0x03, 0x10, 0x03, 0x01})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkOnScriptedDevice f;
    ASSERT_EQ(PortOpen(f.link, "scripted"), kOk);
    EXPECT_EQ(FrameSend(f.link, c.payload.data(), c.payload.size()), kOk);
    ASSERT_EQ(f.device.writes.size(), 1u);
    EXPECT_EQ(f.device.writes[0], c.wire);
  }
}

TEST(FrameSend, PassesOnAFailedWrite) {
  LinkOnScriptedDevice f;
  ASSERT_EQ(PortOpen(f.link, "scripted"), kOk);
  f.device.failWrites = true;
  const std::uint8_t payload[] = {1};
  EXPECT_EQ(FrameSend(f.link, payload, 1), kPortWriteFailed);
}

TEST(FrameReceive, DecodesOrRejectsWhatArrives) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> input;  // each byte arrives at once
    std::size_t capacity;
    std::int32_t result;
    std::vector<std::uint8_t> data;
  };
  const Case cases[] = {
      {"empty frame", Bytes({0x10, 0x02, 0x10, 0x03, 0x00}), 16, 0, {}},
      {"doubled DLE bytes come back single",
       Bytes({0x10, 0x02, 0x10, 0x10, 0x41, 0x10, 0x10, 0x10, 0x03, 0x41}), 16, 3,
       Bytes({0x10, 0x41, 0x10})},
      {"checksum 0x10 sent twice", Bytes({0x10, 0x02, 0x12, 0x02, 0x10, 0x03, 0x10, 0x10}), 16, 2,
       Bytes({0x12, 0x02})},
      {"noise before the start",
       Bytes({0x55, 0x02, 0x03, 0x10, 0x41, 0x10, 0x02, 0x07, 0x10, 0x03, 0x07}), 16, 1,
       Bytes({0x07})},
      // Were the second DLE taken as a start, 0x99 would be data and the
      // next DLE STX a bad escape.
      {"DLE DLE STX is not a start",
       Bytes({0x10, 0x10, 0x02, 0x99, 0x10, 0x02, 0x07, 0x10, 0x03, 0x07}), 16, 1, Bytes({0x07})},
      {"exactly the capacity", Bytes({0x10, 0x02, 1, 2, 3, 0x10, 0x03, 0x00}), 3, 3,
       Bytes({1, 2, 3})},
      {"one byte over the capacity",
       Bytes({0x10, 0x02, 1, 2, 3, 4, 0x10, 0x03, 0x04}),
       3,
       kFrameOverflow,
       {}},
      {"DLE then another byte in the body",
       Bytes({0x10, 0x02, 0x41, 0x10, 0x05}),
       16,
       kFrameBadEscape,
       {}},
      {"DLE then another byte in the checksum",
       Bytes({0x10, 0x02, 0x10, 0x10, 0x10, 0x03, 0x10, 0x11}),
       16,
       kFrameBadEscape,
       {}},
      {"wrong checksum", Bytes({0x10, 0x02, 0x41, 0x10, 0x03, 0x42}), 16, kFrameBadChecksum, {}},
      {"silence inside the body", Bytes({0x10, 0x02, 0x41}), 16, kPortTimeout, {}},
      {"silent line", {}, 16, kPortTimeout, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    LoaderLink link;
    link.clock = &clock;
    link.handle = std::make_unique<AttemptScript>(clock, AttemptScript::Arriving(c.input));
    std::vector<std::uint8_t> buffer(c.capacity);
    const std::int32_t got = FrameReceive(link, buffer.size(), buffer.data(), 200);
    EXPECT_EQ(got, c.result);
    if (got >= 0) {
      buffer.resize(static_cast<std::size_t>(got));
      EXPECT_EQ(buffer, c.data);
    }
  }
}

TEST(FrameReceive, EndsTheHuntInBoundedTime) {
  using S = AttemptScript::Step;
  struct Case {
    const char* name;
    std::deque<S> script;
    S afterScript;
    std::int32_t result;
    std::uint32_t maxElapsedMs;
  };
  const S noise{ReadAttempt::kByte, 1, 0x55};
  const S silence{ReadAttempt::kNoByte, 110};
  const S gone{ReadAttempt::kGone, 0};
  const Case cases[] = {
      // A byte of noise every millisecond would keep a per-byte limit from ever running out.
      {"endless noise", {}, noise, kPortTimeout, 201},
      {"noise, then silence", {noise, noise, noise}, silence, kPortTimeout, 200 + 330},
      {"device gone while hunting", {noise}, gone, kPortFailed, 1},
      {"device gone inside the frame",
       {{ReadAttempt::kByte, 0, 0x10}, {ReadAttempt::kByte, 0, 0x02}},
       gone,
       kPortFailed,
       0},
      {"line error while hunting is waited out",
       {{ReadAttempt::kLineError, 10}},
       S{ReadAttempt::kNoByte, 110},
       kPortTimeout,
       10 + 330},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock(500);
    LoaderLink link;
    link.clock = &clock;
    auto device = std::make_unique<AttemptScript>(clock, c.script);
    device->afterScript = c.afterScript;
    link.handle = std::move(device);
    std::uint8_t buffer[16];
    EXPECT_EQ(FrameReceive(link, sizeof buffer, buffer, 200), c.result);
    EXPECT_LE(clock.TickMs() - 500, c.maxElapsedMs);
  }
}

// Inside a frame, bytes that each come within the per-byte limit still end
// the receive once the longest frame the buffer holds would have been sent
// at the line's speed, plus the limit; a frame at the line's pace passes.
TEST(FrameReceive, BoundsTheWholeFrame) {
  using S = AttemptScript::Step;
  constexpr std::size_t kCapacity = 1500;
  constexpr std::uint32_t kLimitMs = 200;
  // 3004 bytes after DLE STX, ten bits each, at 9600 bit/s: 3130 ms (rounded up).
  constexpr std::uint32_t kFrameBoundMs = 3130 + kLimitMs;
  constexpr std::uint32_t kHuntMs = 150;  // the start comes late, within the limit

  // The longest frame, all data bytes DLE, at exactly 9600 bit/s.
  std::vector<std::uint8_t> payload(kCapacity, 0x10);
  const std::vector<std::uint8_t> wire = EncodeFrame(payload);
  std::deque<S> atLinePace{{ReadAttempt::kNoByte, kHuntMs}};
  for (std::size_t i = 0; i < wire.size(); ++i) {
    const auto due = [](std::size_t n) { return static_cast<std::uint32_t>(n * 10000 / 9600); };
    atLinePace.push_back({ReadAttempt::kByte, due(i + 1) - due(i), wire[i]});
  }
  const std::deque<S> start{{ReadAttempt::kNoByte, kHuntMs},
                            {ReadAttempt::kByte, 0, 0x10},
                            {ReadAttempt::kByte, 0, 0x02}};
  struct Case {
    const char* name;
    std::deque<S> script;
    S afterScript;
    std::int32_t result;
  };
  const Case cases[] = {
      // Without the bound: 1501 bytes at 20 ms, half a minute, then an overflow.
      {"one byte every 20 ms", start, S{ReadAttempt::kByte, 20, 0x41}, kPortTimeout},
      // Doubled DLE bytes every 2 ms, slower than the line: six seconds.
      {"babbling slower than the line", start, S{ReadAttempt::kByte, 2, 0x10}, kPortTimeout},
      {"the longest frame at the line's pace", atLinePace, S{ReadAttempt::kNoByte, 110},
       static_cast<std::int32_t>(kCapacity)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock(0xFFFFF000u);  // the tick wraps during the receive
    LoaderLink link;
    link.clock = &clock;
    link.speed = 9600;
    auto device = std::make_unique<AttemptScript>(clock, c.script);
    device->afterScript = c.afterScript;
    link.handle = std::move(device);
    std::vector<std::uint8_t> buffer(kCapacity);
    EXPECT_EQ(FrameReceive(link, buffer.size(), buffer.data(), kLimitMs), c.result);
    // The scripted byte attempt under way at the bound takes its whole time.
    EXPECT_LE(clock.TickMs() - 0xFFFFF000u, kHuntMs + kFrameBoundMs + 20);
  }
}

// Before each read the port learns how many bytes the frame still needs at
// least, from its length header once that is in, so that it can await them
// in one go; after the receive, whatever its end, nothing is expected.
TEST(FrameReceive, AnnouncesWhatTheFrameStillNeeds) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> wire;
    std::size_t capacity;
    std::int32_t result;
    std::vector<std::size_t> expected;
  };
  const Case cases[] = {
      // DLE STX, header 00 03, data 41 10 43 (the DLE doubled), DLE ETX, checksum.
      {"header, an escaped DLE, the trailer",
       EncodeFrame(Bytes({0x00, 0x03, 0x41, 0x10, 0x43})),
       16,
       5,
       {0, 6, 5, 4, 6, 5, 4, 4, 3, 2, 1, 0}},
      {"a noise byte and a DLE that opens nothing while hunting",
       Bytes({0x55, 0x10, 0x41}),
       16,
       kPortTimeout,
       {0, 0, 6, 0, 0}},
      // A header announcing more than the buffer holds expects only what fits.
      {"a length past the capacity",
       Bytes({0x10, 0x02, 0x07, 0xFF}),
       8,
       kPortTimeout,
       {0, 6, 5, 4, 9, 0}},
      {"a hang-up inside the frame", Bytes({0x10, 0x02, 0x00}), 16, kPortFailed, {0, 6, 5, 4, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock(0);
    LoaderLink link;
    link.clock = &clock;
    link.speed = 115200;
    auto device = std::make_unique<AttemptScript>(clock, AttemptScript::Arriving(c.wire));
    if (c.result == kPortFailed) device->afterScript = {ReadAttempt::kGone, 0};
    AttemptScript& script = *device;
    link.handle = std::move(device);
    std::vector<std::uint8_t> buffer(c.capacity);
    EXPECT_EQ(FrameReceive(link, buffer.size(), buffer.data(), 200), c.result);
    EXPECT_EQ(script.expected, c.expected);
  }
}

TEST(FrameTracing, ReportsEveryFrameSentAndEveryReceiveOutcome) {
  LinkOnScriptedDevice f;
  ASSERT_EQ(PortOpen(f.link, "scripted"), kOk);
  struct Seen {
    FrameDirection direction;
    std::vector<std::uint8_t> payload;
    StatusCode status;
    std::uint32_t tickMs;
  };
  std::vector<Seen> seen;
  f.link.onFrame = [&seen](const FrameTrace& t) {
    seen.push_back({t.direction, {t.payload.begin(), t.payload.end()}, t.status, t.tickMs});
  };
  const auto payload = Bytes({0x00, 0x01, 0x01});
  FrameSend(f.link, payload.data(), payload.size());
  f.device.QueueFrame(payload);
  std::uint8_t buffer[16];
  EXPECT_EQ(FrameReceive(f.link, sizeof buffer, buffer, 200), 3);
  EXPECT_EQ(FrameReceive(f.link, sizeof buffer, buffer, 200), kPortTimeout);

  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].direction, FrameDirection::kSent);
  EXPECT_EQ(seen[0].payload, payload);
  EXPECT_EQ(seen[0].status, kOk);
  EXPECT_EQ(seen[0].tickMs, 1000u);
  EXPECT_EQ(seen[1].direction, FrameDirection::kReceived);
  EXPECT_EQ(seen[1].payload, payload);
  EXPECT_EQ(seen[1].status, kOk);
  EXPECT_EQ(seen[2].direction, FrameDirection::kReceived);
  EXPECT_TRUE(seen[2].payload.empty());
  EXPECT_EQ(seen[2].status, kPortTimeout);
  EXPECT_EQ(seen[2].tickMs, f.clock.TickMs());
}

}  // namespace
}  // namespace quorv::test
