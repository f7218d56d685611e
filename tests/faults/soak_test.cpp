// Soak: ten thousand read-memory exchanges against the in-process simulated
// loader, in virtual time, with one reply in twenty sent with a wrong
// checksum. Counts the exchanges that went through at once, those that
// needed retries, those that failed, and any reply accepted that was not the
// one the loader sent for that request; that last count must stay zero.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "link/frame.h"
#include "link/link_startup.h"
#include "loader/commands.h"
#include "sim/sim_device.h"
#include "sim/sim_loader.h"

namespace quorv {
namespace {

constexpr int kExchanges = 10000;
constexpr double kCorruptRate = 0.05;
constexpr std::uint32_t kArea = 0x1040000;  // a 256 KiB sector of random bytes
constexpr std::uint32_t kAreaSize = 0x40000;
constexpr std::uint32_t kReadAllowanceMs = 10;

TEST(SoakTest, CorruptedRepliesAreRetriedAndNeverAccepted) {
  std::mt19937 random(20261212);
  SimState state;
  for (std::uint32_t a = kArea; a < kArea + kAreaSize; ++a) {
    state.flash.Set(a, static_cast<std::uint8_t>(random()));
  }
  SimConfig config;
  config.listenSpeed = 115200;
  config.seed = 7;
  config.faults.corruptReplyRate = kCorruptRate;
  SimLoader loader(config, state);
  VirtualClock clock(1000);
  SimDevice device(loader, clock);
  LoaderLink link;
  link.clock = &clock;
  link.opener = device.Opener();
  ASSERT_EQ(LinkOpenDevice(link, "sim", 115200), kOk);

  int sends = 0;
  link.onFrame = [&sends](const FrameTrace& t) {
    if (t.direction == FrameDirection::kSent) ++sends;
  };

  int firstTry = 0, retried = 0, failed = 0, acceptedWrong = 0;
  std::uint32_t longestMs = 0;
  const auto realStart = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> reply(kCommandBufferSize);
  for (int i = 0; i < kExchanges; ++i) {
    const std::uint16_t length = static_cast<std::uint16_t>(1 + random() % 1024);
    const std::uint32_t address = kArea + random() % (kAreaSize - length);
    const std::uint8_t request[7] = {CMD_READ_MEMORY,
                                     static_cast<std::uint8_t>(address >> 24),
                                     static_cast<std::uint8_t>(address >> 16),
                                     static_cast<std::uint8_t>(address >> 8),
                                     static_cast<std::uint8_t>(address),
                                     static_cast<std::uint8_t>(length >> 8),
                                     static_cast<std::uint8_t>(length)};
    // The only right reply: the request echoed, then the bytes from flash.
    std::vector<std::uint8_t> expected(request, request + 7);
    for (std::uint32_t a = address; a < address + length; ++a) {
      expected.push_back(state.flash.At(a));
    }
    const std::uint8_t sequence = link.sequence & 3u;

    sends = 0;
    const std::uint32_t startMs = clock.TickMs();
    const std::int32_t got =
        LinkExchange(link, sizeof request, request, reply.size(), reply.data(), kReadAllowanceMs);
    longestMs = std::max(longestMs, clock.TickMs() - startMs);
    if (got < 0) {
      EXPECT_EQ(got, kLinkNoReply);
      ++failed;
      continue;
    }
    const bool same = static_cast<std::size_t>(got) == expected.size() &&
                      std::equal(expected.begin(), expected.end(), reply.begin()) &&
                      (link.replyFrame[0] >> 6) == sequence;
    if (!same) ++acceptedWrong;
    if (sends == 1) {
      ++firstTry;
    } else {
      ++retried;
    }
  }
  const auto realMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - realStart)
                          .count();

  std::printf(
      "soak: %d exchanges, %.0f%% of replies corrupted: %d first try, %d after retries, "
      "%d failed, %d wrong replies accepted; longest exchange %u ms virtual; %lld ms real\n",
      kExchanges, kCorruptRate * 100, firstTry, retried, failed, acceptedWrong, longestMs,
      static_cast<long long>(realMs));
  RecordProperty("first_try", firstTry);
  RecordProperty("retried", retried);
  RecordProperty("failed", failed);
  RecordProperty("accepted_wrong", acceptedWrong);

  EXPECT_EQ(acceptedWrong, 0);
  EXPECT_EQ(firstTry + retried + failed, kExchanges);
  // One reply in twenty spoilt: about 500 exchanges need a retry and about
  // one in 8000 loses all three attempts. Far outside that, the fault did
  // not act or the retries did not.
  EXPECT_GT(retried, 300);
  EXPECT_LT(retried, 700);
  EXPECT_LE(failed, 10);
  // A corrupted reply is detected when it ends, so no exchange waits out a
  // time limit: three full round trips at most.
  EXPECT_LT(longestMs, 3 * ExchangeByteLimitMs(7, 115200, kReadAllowanceMs));
  EXPECT_LT(realMs, 30000);
  LinkClose(link);
}

}  // namespace
}  // namespace quorv
