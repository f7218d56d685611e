// LinkExchange against a scripted device, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "link/frame.h"
#include "link/frame_codec.h"
#include "tests/link/link_fixture.h"

namespace quorv::test {
namespace {

// Encodes a payload as a complete wire frame, so replies can be queued on the scripted device as
// raw bytes.
std::vector<std::uint8_t> WireFrame(const std::vector<std::uint8_t>& payload) {
  return EncodeFrame(payload);
}

// Holds a link in the state start-up leaves, plus a reply buffer; Exchange passes both to
// LinkExchange with an allowance of 10 ms unless one is given.
class LinkExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override { f.OpenAsAfterStartup(); }

  std::int32_t Exchange(const std::vector<std::uint8_t>& request, std::uint32_t allowanceMs = 10) {
    return LinkExchange(f.link, request.size(), request.data(), reply.size(), reply.data(),
                        allowanceMs);
  }

  LinkOnScriptedDevice f;
  // Prefilled with 0xEE so any byte LinkExchange did not write stays recognisable. The 16 bytes
  // are the caller's capacity, so a reply of 17 data bytes is too long.
  std::vector<std::uint8_t> reply = std::vector<std::uint8_t>(16, 0xEE);
};

TEST_F(LinkExchangeTest, SendsTheWireExamplesOfTheFirstAndSecondExchange) {
  // Every request is answered with the single byte 0x65, so each exchange returns 1.
  AnswerRequests(f.device, [](auto) { return std::vector<std::uint8_t>{0x65}; });
  const auto request = Bytes({0x65, 0, 0, 0, 0, 0, 0x10});
  EXPECT_EQ(Exchange(request), 1);
  EXPECT_EQ(Exchange(request), 1);
  ASSERT_EQ(f.device.writes.size(), 2u);
  // Both writes carry the same seven-byte request: DLE STX, a header byte, the length low byte
  // 0x07, the request, DLE ETX and a checksum. The first header byte is 0x10 and is doubled. The
  // second is 0x50 after the sequence step and is not doubled. The request's own 0x10 is doubled
  // in both writes. The checksum is the XOR of header, length and request: 0x10^0x07^0x65^0x10 =
  // 0x62, and 0x50 in place of 0x10 gives 0x22.
  EXPECT_EQ(f.device.writes[0], Bytes({0x10, 0x02, 0x10, 0x10, 0x07, 0x65, 0x00, 0x00, 0x00, 0x00,
                                       0x00, 0x10, 0x10, 0x10, 0x03, 0x62}));
  EXPECT_EQ(f.device.writes[1], Bytes({0x10, 0x02, 0x50, 0x07, 0x65, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0x10, 0x10, 0x10, 0x03, 0x22}));
}

TEST_F(LinkExchangeTest, RetriesWithTheSameHeaderAfterPurgingInput) {
  const auto good = WireFrame(ReplyPayload(Bytes({0xA1, 0xA2})));
  // The 1499 data bytes make the "frame over 1500 bytes" case, which is retried. The 17 on the
  // next line exceed only the caller's 16-byte buffer, and that ends the exchange after one
  // attempt.
  const auto overlong = WireFrame(ReplyPayload(std::vector<std::uint8_t>(1499, 0x33)));
  const auto tooMuchForCaller = WireFrame(ReplyPayload(std::vector<std::uint8_t>(17, 0x44)));
  auto badChecksum = good;
  // Flipping every bit of the frame's last byte spoils its checksum.
  badChecksum.back() ^= 0xFF;
  const std::vector<std::uint8_t> silence;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> waitingBefore;         // input pending before the call
    std::vector<std::vector<std::uint8_t>> answers;  // wire bytes per attempt
    std::int32_t result;
    std::size_t attempts;
  };
  // Three attempts at most: bad checksum, wrong length field, empty frame, overlong frame and
  // silence all lead to another attempt, while a reply too long for the caller ends the exchange
  // at once.
  const Case cases[] = {
      {"first reply good", {}, {good}, 2, 1},
      {"stale reply waiting is purged first", WireFrame(ReplyPayload(Bytes({0x99}))), {good}, 2, 1},
      {"wrong checksum", {}, {badChecksum, good}, 2, 2},
      {"length field differs from the frame",
       {},
       {WireFrame(Bytes({0x00, 0x05, 0xA1})), good},
       2,
       2},
      {"empty frame", {}, {WireFrame({}), good}, 2, 2},
      {"frame over 1500 bytes", {}, {overlong, good}, 2, 2},
      {"silent twice", {}, {silence, silence, good}, 2, 3},
      {"never a valid reply", {}, {badChecksum, silence, WireFrame({})}, kLinkNoReply, 3},
      {"reply larger than the caller's buffer", {}, {tooMuchForCaller, good}, kLinkReplyTooLong, 1},
  };
  // Each case builds its own link, so the sequence, writes and purges start afresh.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkOnScriptedDevice g;
    g.OpenAsAfterStartup();
    g.device.Queue(c.waitingBefore);
    std::size_t attempt = 0;
    // The answer for attempt k is queued only when the k-th write happens, which is after that
    // attempt's purge, so the purge cannot remove it. Attempts past the list meet silence.
    g.device.onWrite = [&](ScriptedDevice& d, std::span<const std::uint8_t>) {
      if (attempt < c.answers.size()) d.Queue(c.answers[attempt]);
      ++attempt;
    };
    std::vector<std::uint8_t> out(16, 0xEE);
    const auto request = Bytes({0x65, 0x10});
    EXPECT_EQ(LinkExchange(g.link, request.size(), request.data(), out.size(), out.data(), 10),
              c.result);
    ASSERT_EQ(g.device.writes.size(), c.attempts);
    // Every retry resends the first write byte for byte, so the header's sequence does not change
    // between attempts.
    for (const auto& w : g.device.writes) EXPECT_EQ(w, g.device.writes[0]);
    // One purge per attempt, before its write; in the second case this is what discards the stale
    // reply.
    EXPECT_EQ(g.device.purges, static_cast<int>(c.attempts));
    if (c.result == 2) {
      EXPECT_EQ(out, Bytes({0xA1, 0xA2, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                            0xEE, 0xEE, 0xEE, 0xEE}));
    } else {
      // Whatever the failure, the caller's buffer is left as it was, even when a too-long reply
      // was received.
      EXPECT_EQ(out, std::vector<std::uint8_t>(16, 0xEE));  // nothing copied
    }
    EXPECT_EQ(g.link.open, 1);  // no failure closes the link
  }
}

// A loader that answers every request with its own bytes, each answer
// arriving after the delay given for that write (the last delay repeats).
void AnswerAfter(ScriptedDevice& device, VirtualClock& clock, std::vector<std::uint32_t> delays) {
  // The count sits behind a shared_ptr because the lambda is not mutable and is copied into
  // onWrite; the copies then share one count.
  auto writes = std::make_shared<std::size_t>(0);
  device.onWrite = [&clock, delays, writes](ScriptedDevice& d, std::span<const std::uint8_t> w) {
    // Clamping the index repeats the last delay for later writes. The delays must not be empty,
    // since size() - 1 would wrap and index past the end.
    const std::uint32_t delay = delays[std::min(*writes, delays.size() - 1)];
    ++*writes;
    std::vector<std::uint8_t> buffer(64);
    // The written bytes go through a decoder. For each complete frame, the request data past its
    // two header bytes is echoed as a reply frame due at the current tick plus the delay.
    FrameDecoder decoder(buffer.data(), buffer.size());
    for (std::uint8_t b : w) {
      if (decoder.Feed(b) != FrameDecoder::Result::kFrame) continue;
      const std::span<const std::uint8_t> data(decoder.data() + 2, decoder.size() - 2);
      d.QueueAt(clock.TickMs() + delay, EncodeFrame(ReplyPayload(data)));
    }
  };
}

TEST_F(LinkExchangeTest, AnAnswerToAnUnansweredAttemptIsNotTakenForTheNextRequests) {
  // The limit at 115200 bit/s for one request byte is 340 ms.
  struct Case {
    const char* name;
    std::vector<std::uint32_t> delays;  // per write
    std::int32_t first;                 // the first exchange's result
  };
  // A 390 ms answer misses the first attempt's 340 ms limit and arrives during the second attempt.
  // The second attempt's own answer is still pending when the exchange returns. In the other case
  // the third answer comes 400 ms after its write, past the limit, so it lands during the next
  // exchange. Either way, the following request 0x52 must get 0x52 back and not a leftover 0x51
  // echo.
  const Case cases[] = {
      // The first attempt's answer comes late and is taken by the second
      // attempt; the second attempt's own answer follows 100 ms later.
      {"late answer, then a slow loader", {390, 100}, 1},
      // No attempt is answered in time; the last one's answer comes just after.
      {"two lost, the third late", {100000, 100000, 400, 100}, kLinkNoReply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkOnScriptedDevice g;
    g.OpenAsAfterStartup();
    g.device.attemptMs = 1;
    AnswerAfter(g.device, g.clock, c.delays);
    std::vector<std::uint8_t> out(4, 0);
    const auto first = Bytes({0x51});
    const auto second = Bytes({0x52});
    EXPECT_EQ(LinkExchange(g.link, 1, first.data(), out.size(), out.data(), 10), c.first);
    out.assign(4, 0);
    EXPECT_EQ(LinkExchange(g.link, 1, second.data(), out.size(), out.data(), 10), 1);
    // The echoed 0x52 shows that the reply taken belongs to the second request.
    EXPECT_EQ(out[0], 0x52);
  }

  // A clean exchange leaves nothing to wait for: the next one starts at once.
  LinkOnScriptedDevice g;
  g.OpenAsAfterStartup();
  g.device.attemptMs = 1;
  AnswerAfter(g.device, g.clock, {5});
  std::vector<std::uint8_t> out(4, 0);
  const auto request = Bytes({0x53});
  ASSERT_EQ(LinkExchange(g.link, 1, request.data(), out.size(), out.data(), 10), 1);
  const std::uint32_t before = g.clock.TickMs();
  ASSERT_EQ(LinkExchange(g.link, 1, request.data(), out.size(), out.data(), 10), 1);
  // After a clean exchange the next one costs only its own 5 ms answer delay, with no wait before
  // its write.
  EXPECT_EQ(g.clock.TickMs() - before, 5u);
}

TEST_F(LinkExchangeTest, PortFailuresOnlyEndAnAttempt) {
  // A vanished device fails each attempt, yet all three writes are still made and the result is no
  // reply rather than a port error.
  f.device.gone = true;
  EXPECT_EQ(Exchange(Bytes({1})), kLinkNoReply);
  EXPECT_EQ(f.device.writes.size(), 3u);

  LinkOnScriptedDevice g;
  g.OpenAsAfterStartup();
  // Failed writes likewise end only their attempt: each of the three attempts still purges first.
  g.device.failWrites = true;
  const auto request = Bytes({1});
  EXPECT_EQ(LinkExchange(g.link, 1, request.data(), reply.size(), reply.data(), 10), kLinkNoReply);
  EXPECT_EQ(g.device.purges, 3);
}

TEST_F(LinkExchangeTest, WaitsThePerByteLimitOfTheSpeedAndLength) {
  struct Row {
    std::uint32_t speed;
    std::size_t n;
    std::uint32_t allowanceMs;
    std::uint32_t limitMs;
  };
  // Each row gives speed, request length and allowance, and the limit ExchangeByteLimitMs must
  // return for them.
  const Row rows[] = {
      {115200, 1, 10, 340},   {9600, 1, 10, 1775},    {9600, 5, 10000, 11769},
      {57600, 242, 300, 802}, {115200, 1498, 0, 460},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.speed << " bit/s, n=" << r.n);
    EXPECT_EQ(ExchangeByteLimitMs(r.n, r.speed, r.allowanceMs), r.limitMs);

    // On a silent line each attempt waits the limit, plus one 1 ms attempt
    // before the limit starts and one after it has passed.
    LinkOnScriptedDevice g;
    g.OpenAsAfterStartup(r.speed);
    g.device.attemptMs = 1;
    const std::vector<std::uint8_t> request(r.n, 0x20);
    const std::uint32_t start = g.clock.TickMs();
    EXPECT_EQ(LinkExchange(g.link, r.n, request.data(), reply.size(), reply.data(), r.allowanceMs),
              kLinkNoReply);
    // For example, at 115200 bit/s with one byte: 3 × (340 + 2) = 1026 ms of virtual time.
    EXPECT_EQ(g.clock.TickMs() - start, 3 * (r.limitMs + 2));
  }
}

TEST_F(LinkExchangeTest, SequenceAdvancesOncePerSentExchangeAndWrapsAfterFour) {
  // Empty answers make each exchange return 0 data bytes.
  AnswerRequests(f.device, [](auto) { return std::vector<std::uint8_t>{}; });
  const auto request = Bytes({0x30});
  std::vector<std::uint8_t> headers;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Exchange(request), 0);
    headers.push_back(f.device.writes.back()[2]);
  }
  // The header byte after DLE STX rises by 0x40 per exchange from the start-up flag 0x10, and it
  // is back at 0x10 with the fifth.
  EXPECT_EQ(headers, Bytes({0x10, 0x50, 0x90, 0xD0, 0x10}));

  // A failed exchange moves the sequence too; refused ones send nothing and do not.
  f.device.onWrite = nullptr;
  // With no answers, this exchange fails after three attempts that all carry header 0x50, the step
  // after the fifth exchange's 0x10.
  EXPECT_EQ(Exchange(request), kLinkNoReply);
  EXPECT_EQ(f.device.writes.back()[2], 0x50);
  const std::vector<std::uint8_t> tooLong(1499, 0);
  // Refused before any write, so the next exchange sent gets 0x90, the step after the failed one's
  // 0x50.
  EXPECT_EQ(Exchange(tooLong), kLinkRequestTooLong);
  AnswerRequests(f.device, [](auto) { return std::vector<std::uint8_t>{}; });
  EXPECT_EQ(Exchange(request), 0);
  EXPECT_EQ(f.device.writes.back()[2], 0x90);
}

TEST_F(LinkExchangeTest, RefusesWithoutTouchingThePort) {
  // 1498 is the longest request accepted; 1499 is refused before any purge or write.
  const std::vector<std::uint8_t> longest(1498, 0x20);
  const std::vector<std::uint8_t> tooLong(1499, 0x20);
  EXPECT_EQ(Exchange(tooLong), kLinkRequestTooLong);
  EXPECT_EQ(f.device.purges, 0);
  EXPECT_TRUE(f.device.writes.empty());

  f.device.attemptMs = 1;
  EXPECT_EQ(Exchange(longest), kLinkNoReply);
  ASSERT_FALSE(f.device.writes.empty());
  EXPECT_EQ(f.device.writes[0][2], 0x15);  // flag 0x10, length bits 10-8 = 5
  // The length's low byte: 1498 = 0x5DA.
  EXPECT_EQ(f.device.writes[0][3], 0xDA);

  LinkOnScriptedDevice closed;
  ASSERT_EQ(PortOpen(closed.link, "scripted"), kOk);  // port open, link not
  const auto request = Bytes({1});
  EXPECT_EQ(LinkExchange(closed.link, 1, request.data(), reply.size(), reply.data(), 10),
            kLinkNotOpen);
  EXPECT_EQ(closed.device.purges, 0);
  EXPECT_TRUE(closed.device.writes.empty());
  // Nothing was sent, so the sequence stays at 0.
  EXPECT_EQ(closed.link.sequence, 0);
}

}  // namespace
}  // namespace quorv::test
