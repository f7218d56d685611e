// The port operations over the device interface, in virtual time.
#include "link/port.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/link/link_fixture.h"

namespace quorv::test {
namespace {

TEST(PortReadByte, FollowsTheAttemptTimingRules) {
  using S = AttemptScript::Step;
  constexpr auto kNo = ReadAttempt::kNoByte;
  constexpr auto kByte = ReadAttempt::kByte;
  constexpr auto kLine = ReadAttempt::kLineError;
  constexpr auto kGone = ReadAttempt::kGone;
  struct Case {
    const char* name;
    std::uint32_t startTick;
    std::uint32_t limitMs;
    std::deque<S> script;
    bool clearable;
    StatusCode result;
    std::uint32_t elapsedMs;
    int attempts;
  };
  const Case cases[] = {
      {"waiting byte comes at once", 1000, 200, {{kByte, 0, 0x5A}}, true, kOk, 0, 1},
      // First attempt 110 ms; then a whole attempt, and one that waits only
      // until more than 200 ms have passed since the first one's end.
      {"silent line, limit 200", 1000, 200, {}, true, kPortTimeout, 110 + 201, 3},
      // The second attempt happens only because the tick had not moved yet;
      // it waits until the tick has.
      {"silent line, limit 0", 1000, 0, {}, true, kPortTimeout, 110 + 1, 2},
      {"byte in the second attempt", 1000, 200, {{kNo, 110}, {kByte, 5, 0x5A}}, true, kOk, 115, 2},
      {"line error, then a byte within the limit",
       1000,
       200,
       {{kNo, 110}, {kLine, 10}, {kByte, 5, 0x5A}},
       true,
       kOk,
       125,
       3},
      {"line error first, then silence", 1000, 200, {{kLine, 10}}, true, kPortTimeout, 10 + 201, 3},
      {"device gone at the first attempt", 1000, 200, {{kGone, 0}}, true, kPortFailed, 0, 1},
      {"device gone while waiting",
       1000,
       5000,
       {{kNo, 110}, {kGone, 0}},
       true,
       kPortFailed,
       110,
       2},
      {"error state not clearable", 1000, 5000, {{kLine, 1}}, false, kPortFailed, 1, 1},
      // The wait spans the wrap of the 32-bit tick and still lasts its limit.
      {"tick wraps during the wait", 0xFFFFFF80u, 200, {}, true, kPortTimeout, 110 + 201, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock(c.startTick);
    LoaderLink link;
    link.clock = &clock;
    auto device = std::make_unique<AttemptScript>(clock, c.script, c.clearable);
    AttemptScript& script = *device;
    link.handle = std::move(device);

    std::uint8_t byte = 0;
    EXPECT_EQ(PortReadByte(link, byte, c.limitMs), c.result);
    EXPECT_EQ(clock.TickMs() - c.startTick, c.elapsedMs);
    EXPECT_EQ(script.attempts, c.attempts);
    if (c.result == kOk) {
      EXPECT_EQ(byte, 0x5A);
    }
  }
}

TEST(PortOpen, ReportsWhyItFailedAndLeavesNothingOpen) {
  LinkOnScriptedDevice f;
  f.link.opener = OpenerFor(f.device, {"/dev/missing"});
  EXPECT_EQ(PortOpen(f.link, "/dev/missing"), kPortOpenFailed);
  EXPECT_EQ(f.link.lastOpenFailure.kind, PortOpenError::kNotFound);
  EXPECT_EQ(f.link.handle, nullptr);

  // An empty path (no port at that position) fails without asking the system.
  int opens = 0;
  f.link.opener = [&opens](const std::string&, PortOpenFailure&) {
    ++opens;
    return std::unique_ptr<SerialDevice>();
  };
  EXPECT_EQ(PortOpen(f.link, ""), kPortOpenFailed);
  EXPECT_EQ(f.link.lastOpenFailure.kind, PortOpenError::kNotFound);
  EXPECT_EQ(opens, 0);

  // An opener that gives no reason still leaves one.
  EXPECT_EQ(PortOpen(f.link, "/dev/x"), kPortOpenFailed);
  EXPECT_EQ(f.link.lastOpenFailure.kind, PortOpenError::kOther);
}

TEST(PortOpen, StartsAt9600WhateverTheSpeedBefore) {
  LinkOnScriptedDevice f;
  f.link.speed = 115200;
  ASSERT_EQ(PortOpen(f.link, "scripted"), kOk);
  EXPECT_EQ(f.link.speed, 9600u);
  EXPECT_EQ(f.device.speed, 9600u);
  EXPECT_EQ(f.link.lastOpenFailure.kind, PortOpenError::kNone);
}

TEST(PortSetSpeed, ARefusedSpeedLeavesTheLinkSpeedAsItWas) {
  LinkOnScriptedDevice f;
  ASSERT_EQ(PortOpen(f.link, "scripted"), kOk);
  f.device.refusedSpeeds = {115200};
  EXPECT_EQ(PortSetSpeed(f.link, 57600), kOk);
  EXPECT_EQ(f.link.speed, 57600u);
  EXPECT_EQ(PortSetSpeed(f.link, 115200), kPortOpenFailed);
  EXPECT_EQ(f.link.speed, 57600u);
  // Zero never reaches the device: a termios driver would hang the line up.
  EXPECT_EQ(PortSetSpeed(f.link, 0), kPortOpenFailed);
  EXPECT_EQ(f.device.speed, 57600u);
}

TEST(PortWrite, ZeroBytesSucceedAndFailuresAreReported) {
  LinkOnScriptedDevice f;
  ASSERT_EQ(PortOpen(f.link, "scripted"), kOk);
  EXPECT_EQ(PortWrite(f.link, nullptr, 0), kOk);
  const std::uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(PortWrite(f.link, bytes, 3), kOk);
  ASSERT_EQ(f.device.writes.size(), 1u);
  EXPECT_EQ(f.device.writes[0], Bytes({1, 2, 3}));
  f.device.failWrites = true;
  EXPECT_EQ(PortWrite(f.link, bytes, 3), kPortWriteFailed);

  PortClose(f.link);
  EXPECT_EQ(PortWrite(f.link, bytes, 3), kPortWriteFailed);
  std::uint8_t byte;
  EXPECT_EQ(PortReadByte(f.link, byte, 10), kPortFailed);
}

TEST(DelayMs, WaitsOnTheLinksOwnClock) {
  LinkOnScriptedDevice f;
  const std::uint32_t before = f.clock.TickMs();
  DelayMs(f.link, 0);
  EXPECT_EQ(f.clock.TickMs(), before);
  DelayMs(f.link, 300);
  EXPECT_EQ(f.clock.TickMs() - before, 300u);
}

}  // namespace
}  // namespace quorv::test
