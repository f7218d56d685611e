// Link start-up and speed negotiation against a model of the loader, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "link/clock.h"
#include "link/frame.h"
#include "link/frame_codec.h"
#include "link/link_startup.h"
#include "link/port_catalogue.h"
#include "tests/link/link_fixture.h"

namespace quorv::test {
namespace {

// What the host did on the line, as the loader would see it: each write,
// with the line speed at that moment.
struct LineEvent {
  std::uint32_t speed;
  std::string what;  // "sync", "ping", "speed <bps>", or "other"
  bool operator==(const LineEvent&) const = default;
};

std::ostream& operator<<(std::ostream& os, const LineEvent& e) {
  return os << e.what << " @" << e.speed;
}

// The loader's side of start-up: it hears only at the speed it listens at,
// answers a ping with three bytes and a speed request with seven naming the
// speed it switches to.
struct LoaderModel {
  explicit LoaderModel(std::optional<std::uint32_t> listeningAt,
                       std::optional<std::uint32_t> namedSpeed = std::nullopt,
                       std::size_t replyBytes = 7, bool silentAfter = false)
      : listening(listeningAt),
        names(namedSpeed),
        speedReplyBytes(replyBytes),
        silentAfterSwitch(silentAfter) {}

  std::optional<std::uint32_t> listening;  // nullopt: no loader on the line
  std::optional<std::uint32_t> names;      // the speed it names; default: the one asked for
  std::size_t speedReplyBytes;
  bool silentAfterSwitch;
  std::vector<LineEvent> events;

  void Attach(ScriptedDevice& device) {
    device.onWrite = [this](ScriptedDevice& d, std::span<const std::uint8_t> bytes) {
      Hear(d, bytes);
    };
  }

  void Hear(ScriptedDevice& d, std::span<const std::uint8_t> bytes) {
    if (bytes.size() == 2 && bytes[0] == kSyncByte1 && bytes[1] == kSyncByte2) {
      events.push_back({d.speed, "sync"});
      return;
    }
    std::uint8_t buffer[64];
    FrameDecoder decoder(buffer, sizeof buffer);
    std::size_t size = 0;
    for (std::uint8_t b : bytes) {
      if (decoder.Feed(b) == FrameDecoder::Result::kFrame) size = decoder.size();
    }
    const bool heard = listening && *listening == d.speed;
    if (size == 3 && buffer[0] == 0 && buffer[1] == 1 && buffer[2] == LINK_CMD_PING) {
      events.push_back({d.speed, "ping"});
      if (heard) d.QueueFrame(Bytes({0x00, 0x01, 0x01}));
    } else if (size == 7 && buffer[0] == 0 && buffer[1] == 5 && buffer[2] == LINK_CMD_SET_SPEED) {
      const std::uint32_t asked = (std::uint32_t{buffer[3]} << 24) |
                                  (std::uint32_t{buffer[4]} << 16) |
                                  (std::uint32_t{buffer[5]} << 8) | buffer[6];
      events.push_back({d.speed, "speed " + std::to_string(asked)});
      if (!heard) return;
      const std::uint32_t next = names.value_or(asked);
      std::vector<std::uint8_t> reply = {0x00,
                                         0x05,
                                         LINK_CMD_SET_SPEED,
                                         static_cast<std::uint8_t>(next >> 24),
                                         static_cast<std::uint8_t>(next >> 16),
                                         static_cast<std::uint8_t>(next >> 8),
                                         static_cast<std::uint8_t>(next)};
      reply.resize(speedReplyBytes, 0x00);
      d.QueueFrame(reply);
      listening = silentAfterSwitch ? std::nullopt : std::optional<std::uint32_t>(next);
    } else {
      events.push_back({d.speed, "other"});
    }
  }
};

LineEvent Sync(std::uint32_t speed) {
  return {speed, "sync"};
}
LineEvent Ping(std::uint32_t speed) {
  return {speed, "ping"};
}
LineEvent Ask(std::uint32_t speed, std::uint32_t asked) {
  return {speed, "speed " + std::to_string(asked)};
}

TEST(LinkNegotiate, FindsTheLoaderAndBringsItToTheWantedSpeed) {
  struct Case {
    const char* name;
    LoaderModel loader;
    std::set<std::uint32_t> refused;
    std::uint32_t wanted;
    StatusCode result;
    std::uint32_t finalSpeed;
    std::vector<LineEvent> events;
    // Virtual time: 300 ms settling after each sync pair (whether or not the
    // speed was taken) and after the speed reply; 311 ms for each unanswered
    // reply: its first 110 ms attempt, then until its 200 ms limit is exceeded.
    std::uint32_t elapsedMs;
    // A frame already waiting in the line when the port opens.
    std::vector<std::uint8_t> waiting = {};
  };
  const LoaderModel at9600(9600);
  const LoaderModel at115200(115200);
  const LoaderModel naming38400(9600, 38400);
  const LoaderModel naming12345(9600, 12345);
  const LoaderModel silentAfterSwitch(9600, std::nullopt, 7, true);
  const LoaderModel fiveByteReply(9600, std::nullopt, 5);
  const LoaderModel nineByteReply(9600, std::nullopt, 9);
  const LoaderModel absent(std::nullopt);
  const Case cases[] = {
      {"quick check answers", at115200, {}, 115200, kOk, 115200, {Sync(115200), Ping(115200)}, 300},
      {"a killed run's late reply waiting in the line is dropped before the quick check",
       at115200,
       {},
       115200,
       kOk,
       115200,
       {Sync(115200), Ping(115200)},
       300,
       Bytes({0x12, 0x05, 0x64, 0x00, 0x69, 0x00, 0x66})},
      {"search from 9600",
       at9600,
       {},
       115200,
       kOk,
       115200,
       {Sync(115200), Ping(115200), Sync(9600), Ping(9600), Ask(9600, 115200), Ping(115200)},
       1211},
      {"port refuses 115200",
       at9600,
       {115200},
       115200,
       kOk,
       57600,
       {Sync(57600), Ping(57600), Sync(9600), Ping(9600), Ask(9600, 57600), Ping(57600)},
       1211},
      {"loader names another speed",
       naming38400,
       {},
       115200,
       kOk,
       38400,
       {Sync(115200), Ping(115200), Sync(9600), Ping(9600), Ask(9600, 115200), Ping(38400)},
       1211},
      {"5-byte speed reply",
       fiveByteReply,
       {},
       57600,
       kPortOpenFailed,
       9600,
       {Sync(57600), Ping(57600), Sync(9600), Ping(9600), Ask(9600, 57600)},
       911},
      {"9-byte speed reply",
       nineByteReply,
       {},
       57600,
       kPortOpenFailed,
       9600,
       {Sync(57600), Ping(57600), Sync(9600), Ping(9600), Ask(9600, 57600)},
       911},
      {"port refuses the speed the loader names",
       naming12345,
       {12345},
       57600,
       kLinkSpeedSwitchFailed,
       9600,
       {Sync(57600), Ping(57600), Sync(9600), Ping(9600), Ask(9600, 57600)},
       1211},
      {"loader silent at the new speed",
       silentAfterSwitch,
       {},
       19200,
       kLinkSpeedSwitchFailed,
       19200,
       {Sync(19200), Ping(19200), Sync(9600), Ping(9600), Ask(9600, 19200), Ping(19200)},
       1522},
      {"a refused speed in the search is skipped but still waited for",
       LoaderModel(57600),
       {38400},
       115200,
       kOk,
       115200,
       {Sync(115200), Ping(115200), Sync(9600), Ping(9600), Sync(19200), Ping(19200), Sync(57600),
        Ping(57600), Ask(57600, 115200), Ping(115200)},
       2733},
      {"no loader",
       absent,
       {},
       38400,
       kLinkNoReply,
       115200,
       {Sync(38400), Ping(38400), Sync(9600), Ping(9600), Sync(19200), Ping(19200), Sync(38400),
        Ping(38400), Sync(57600), Ping(57600), Sync(115200), Ping(115200)},
       3666},
      {"no loader, port refuses 115200",
       absent,
       {115200},
       115200,
       kLinkNoReply,
       57600,
       {Sync(57600), Ping(57600), Sync(9600), Ping(9600), Sync(19200), Ping(19200), Sync(38400),
        Ping(38400), Sync(57600), Ping(57600)},
       3055},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkOnScriptedDevice f;
    LoaderModel loader = c.loader;
    loader.Attach(f.device);
    f.device.refusedSpeeds = c.refused;
    if (!c.waiting.empty()) f.device.QueueFrame(c.waiting);
    const std::uint32_t start = f.clock.TickMs();
    EXPECT_EQ(LinkOpenDevice(f.link, "/dev/probe", c.wanted), c.result);
    EXPECT_EQ(f.clock.TickMs() - start, c.elapsedMs);
    EXPECT_EQ(loader.events, c.events);
    EXPECT_EQ(f.device.speed, c.finalSpeed);
    if (c.result == kOk) {
      EXPECT_EQ(f.link.open, 1);
      EXPECT_NE(f.link.handle, nullptr);
      EXPECT_EQ(f.link.speed, c.finalSpeed);
    } else {
      EXPECT_EQ(f.link.open, 0);
      EXPECT_EQ(f.link.handle, nullptr);  // the port is closed again
    }
  }
}

// A clock that counts microseconds and shows whole milliseconds, as the
// system's tick does: a wait can end between two ticks.
class MicrosecondClock final : public Clock {
 public:
  explicit MicrosecondClock(std::uint64_t startUs) : nowUs_(startUs) {}
  std::uint32_t TickMs() override { return static_cast<std::uint32_t>(nowUs_ / 1000); }
  void SleepMs(std::uint32_t ms) override { nowUs_ += std::uint64_t{ms} * 1000; }
  void AdvanceUs(std::uint64_t us) { nowUs_ += us; }
  std::uint64_t NowUs() const { return nowUs_; }

 private:
  std::uint64_t nowUs_;
};

// A line as a system backend sees it: the loader's replies (from a
// LoaderModel on `loaderSide`) arrive `replyDelayUs` after the request; a
// read attempt ends when a byte arrives, else after its wait (at most
// 100 ms) and a little more, as a system's wait ends a little late.
class LineWithDelays final : public SerialDevice {
 public:
  static constexpr std::uint32_t kAttemptMs = 100;
  static constexpr std::uint64_t kLateWakeUs = 150;

  LineWithDelays(MicrosecondClock& clock, ScriptedDevice& loaderSide, std::uint64_t replyDelayUs)
      : clock_(clock), loaderSide_(loaderSide), replyDelayUs_(replyDelayUs) {}

  StatusCode SetSpeed(std::uint32_t bitsPerSecond) override {
    return loaderSide_.SetSpeed(bitsPerSecond);
  }
  void PurgeInput() override { arriving_.clear(); }
  ReadAttempt ReadOne(std::uint8_t& byte) override { return ReadOneWithin(byte, kAttemptMs); }
  ReadAttempt ReadOneWithin(std::uint8_t& byte, std::uint32_t waitMs) override {
    const std::uint64_t endUs =
        clock_.NowUs() + std::uint64_t{std::min(waitMs, kAttemptMs)} * 1000 + kLateWakeUs;
    if (arriving_.empty() || arriving_.front().first > endUs) {
      clock_.AdvanceUs(endUs - clock_.NowUs());
      return ReadAttempt::kNoByte;
    }
    clock_.AdvanceUs(std::max(arriving_.front().first, clock_.NowUs()) - clock_.NowUs());
    byte = arriving_.front().second;
    arriving_.pop_front();
    return ReadAttempt::kByte;
  }
  bool ClearError() override { return true; }
  StatusCode Write(const std::uint8_t* bytes, std::size_t count) override {
    const StatusCode status = loaderSide_.Write(bytes, count);
    const std::uint64_t atUs = clock_.NowUs() + replyDelayUs_;
    for (std::uint8_t b : loaderSide_.input) arriving_.emplace_back(atUs, b);
    loaderSide_.input.clear();
    return status;
  }

 private:
  MicrosecondClock& clock_;
  ScriptedDevice& loaderSide_;
  std::uint64_t replyDelayUs_;
  std::deque<std::pair<std::uint64_t, std::uint8_t>> arriving_;  // when, what
};

// The search's one unanswered ping (the quick check at the wrong speed)
// ends as soon as the tick shows its 200 ms limit exceeded, wherever the
// tick stands when the read attempts start; and each answered wait ends
// when its reply arrives. So the connect time is the fixed waits (300 ms
// settling three times, the first 100 ms attempt, the 200 ms limit) plus
// three reply delays, for every phase of the tick. Were the last attempt
// allowed to run its whole time past the limit, the phases where the tick
// shows exactly 200 ms after two attempts would cost a whole attempt more.
TEST(LinkNegotiate, SearchTimeDoesNotDependOnWhereTheReadAttemptsFall) {
  const std::uint32_t replyDelaysMs[] = {1, 40, 150};
  const std::uint64_t tickPhasesUs[] = {0, 200, 400, 600, 800};
  for (std::uint32_t delayMs : replyDelaysMs) {
    for (std::uint64_t phaseUs : tickPhasesUs) {
      SCOPED_TRACE(testing::Message()
                   << "reply after " << delayMs << " ms, tick phase " << phaseUs << " us");
      MicrosecondClock clock(1'000'000 + phaseUs);
      VirtualClock unused;
      ScriptedDevice loaderSide(unused);
      LoaderModel loader(9600);
      loader.Attach(loaderSide);
      LineWithDelays line(clock, loaderSide, std::uint64_t{delayMs} * 1000);
      LoaderLink link;
      link.clock = &clock;
      link.opener = OpenerFor(line);

      const std::uint64_t start = clock.NowUs();
      ASSERT_EQ(LinkOpenDevice(link, "/dev/probe", 115200), kOk);
      const std::uint64_t tookUs = clock.NowUs() - start;
      const std::uint64_t expectedUs = (3 * 300 + 100 + 200 + 3 * delayMs) * 1000;
      // The rest is the tick's rounding and the waits' late ends: under 2 ms.
      EXPECT_GT(tookUs, expectedUs);
      EXPECT_LT(tookUs, expectedUs + 2000);
      EXPECT_EQ(loader.events.back(), Ping(115200));
    }
  }
}

TEST(LinkNegotiate, SpeaksTheStartupFramesOnTheWire) {
  LinkOnScriptedDevice f;
  LoaderModel loader(9600);
  loader.Attach(f.device);
  ASSERT_EQ(LinkOpenDevice(f.link, "/dev/probe", 115200), kOk);
  const auto sync = Bytes({0xDB, 0xDE});
  const auto ping = Bytes({0x10, 0x02, 0x00, 0x01, 0x01, 0x10, 0x03, 0x00});
  const auto speedRequest =
      Bytes({0x10, 0x02, 0x00, 0x05, 0x03, 0x00, 0x01, 0xC2, 0x00, 0x10, 0x03, 0xC5});
  const std::vector<std::vector<std::uint8_t>> expected = {sync, ping,         sync,
                                                           ping, speedRequest, ping};
  EXPECT_EQ(f.device.writes, expected);
}

TEST(LinkOpen, OpensWithFlagAndSequenceZeroForTheFirstExchange) {
  LinkOnScriptedDevice f;
  LoaderModel loader(115200);
  loader.Attach(f.device);
  f.link.sequence = 3;
  f.link.headerFlags = 0;
  ASSERT_EQ(LinkOpenDevice(f.link, "/dev/probe", 115200), kOk);
  EXPECT_EQ(f.link.sequence, 0);
  EXPECT_EQ(f.link.headerFlags, 0x10);

  AnswerRequests(f.device, [](auto) { return std::vector<std::uint8_t>{}; });
  const std::uint8_t request[] = {0x64};
  std::uint8_t reply[4];
  EXPECT_EQ(LinkExchange(f.link, 1, request, sizeof reply, reply, 10), 0);
  EXPECT_EQ(f.device.writes.back()[2], 0x10);

  LinkClose(f.link);
  EXPECT_EQ(f.link.open, 0);
  EXPECT_EQ(f.link.handle, nullptr);
  LinkClose(f.link);  // closing a closed link does nothing
  EXPECT_EQ(f.link.open, 0);
}

TEST(LinkOpen, FailsWithoutADevice) {
  LinkOnScriptedDevice f;
  f.link.opener = OpenerFor(f.device, {"/dev/missing"});
  EXPECT_EQ(LinkOpenDevice(f.link, "/dev/missing", 9600), kPortOpenFailed);
  EXPECT_EQ(f.link.lastOpenFailure.kind, PortOpenError::kNotFound);
  EXPECT_EQ(f.link.open, 0);
  EXPECT_TRUE(f.device.writes.empty());

#ifndef _WIN32
  // No machine has this many serial ports: the position names no device.
  EXPECT_EQ(DevicePathForIndex(100000), "");
  EXPECT_EQ(DevicePathForIndex(-1), "");
  EXPECT_EQ(LinkOpen(f.link, 100000, 0), kPortOpenFailed);
  EXPECT_EQ(f.link.lastOpenFailure.kind, PortOpenError::kNotFound);
#endif
}

TEST(LinkOpen, MapsSpeedCodesAndPortIndexes) {
  const std::pair<int, std::uint32_t> speeds[] = {{0, 9600},   {1, 19200}, {2, 38400}, {3, 57600},
                                                  {4, 115200}, {5, 9600},  {7, 9600},  {-1, 9600}};
  for (const auto& [code, bps] : speeds) EXPECT_EQ(SpeedFromCode(code), bps) << code;

  const std::pair<int, const char*> paths[] = {
      {0, R"(\\.\COM1)"}, {18, R"(\\.\COM19)"}, {-1, R"(\\.\COM0)"}, {99, R"(\\.\COM100)"}};
  for (const auto& [index, path] : paths) EXPECT_EQ(ComDevicePath(index), path) << index;
}

}  // namespace
}  // namespace quorv::test
