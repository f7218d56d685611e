// Reading probe memory for a dump over the simulated probe: the whole range
// in reads of 256 bytes, or the one read that failed, or a stop between reads.
#include <gtest/gtest.h>

#include <atomic>
#include <utility>
#include <vector>

#include "actions/probe_read_memory.h"
#include "loader/commands.h"
#include "tests/support/sim_probe.h"

namespace quorv {
namespace {

constexpr std::uint32_t kFrom = 0x1040100;

// Fills the 1024 bytes from kFrom with the low byte of each address times 7, so any byte read back
// can be checked against its own address. For example, kFrom + 3 holds the low byte of (kFrom + 3)
// * 7.
SimState Patterned() {
  SimState state;
  for (std::uint32_t a = kFrom; a < kFrom + 0x400; ++a) {
    state.flash.Set(a, static_cast<std::uint8_t>(a * 7));
  }
  return state;
}

// 600 bytes from kFrom + 3 need reads of 256, 256 and 88 bytes. That makes three read requests,
// with progress reported after each one: 256, 512 and then 600, each out of 600.
TEST(ReadProbeMemoryTest, TheRangeInReadsOf256BytesWithItsProgress) {
  test::SimProbe probe({}, Patterned());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  const MemoryReadResult read = ReadProbeMemory(
      probe.link, kFrom + 3, 600,
      [&](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); });
  ASSERT_FALSE(read.failure);
  ASSERT_EQ(read.bytes.size(), 600u);
  for (std::uint32_t i = 0; i < 600; ++i) {
    EXPECT_EQ(read.bytes[i], static_cast<std::uint8_t>((kFrom + 3 + i) * 7)) << i;
  }
  EXPECT_EQ(progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                          {256, 600}, {512, 600}, {600, 600}}));
  EXPECT_EQ(probe.RequestsOf(CMD_READ_MEMORY).size(), 3u);
}

TEST(ReadProbeMemoryTest, AFailedReadIsNamedAndAStopEndsItBetweenReads) {
  {
    SimConfig config;
    // The first two reads cover kFrom to kFrom + 511, so the third read is the one that fails. The
    // failure names its start, kFrom + 512, and the bytes already read are not returned.
    config.faults.closeAfter = 2;  // the line closes after two reads
    test::SimProbe probe(config, Patterned());
    const MemoryReadResult read = ReadProbeMemory(probe.link, kFrom, 1024);
    ASSERT_TRUE(read.failure);
    EXPECT_NE(read.failure->status, kOk);
    EXPECT_NE(read.failure->status, kStopped);
    EXPECT_EQ(read.failure->step, "reading memory");
    EXPECT_EQ(read.failure->address, kFrom + 512);
    EXPECT_TRUE(read.bytes.empty());
  }
  {
    test::SimProbe probe({}, Patterned());
    std::atomic<bool> stop{false};
    probe.link.stopRequest = &stop;
    const MemoryReadResult read =
        ReadProbeMemory(probe.link, kFrom, 1024, [&stop](std::uint64_t done, std::uint64_t) {
          // The stop is asked for once the second read has reported 512. It takes effect before a
          // third request is sent, so only two reads go out, and a stop names no address.
          if (done == 512) stop = true;
        });
    ASSERT_TRUE(read.failure);
    EXPECT_EQ(read.failure->status, kStopped);
    EXPECT_EQ(read.failure->step, "reading memory");
    EXPECT_FALSE(read.failure->address);
    EXPECT_TRUE(read.bytes.empty());
    EXPECT_EQ(probe.RequestsOf(CMD_READ_MEMORY).size(), 2u);
  }
}

}  // namespace
}  // namespace quorv
