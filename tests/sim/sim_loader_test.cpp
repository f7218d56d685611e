// The simulated loader at the byte level: what it hears at which speed, the
// frames it sends back, and the reply faults it injects.
#include "sim/sim_loader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "link/frame_codec.h"
#include "loader/commands.h"

namespace quorv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Feeds SimLoader raw bytes together with the line speed they were sent at, and splits what it
// sends back into frames with FrameDecoder. The helpers build the start-up ping, a speed request
// and loader command frames. DecodeAll turns a reply stream into one result per finished frame, so
// a test can tell a good frame from a bad checksum or a missing reply. The tests cover speed
// matching, dropping a partial frame, the speed switch, and the command header with its sequence
// and length bits. They also cover each reply fault: by count, by seeded rate, noise, line close,
// and the timing carried with a reply.
const Bytes kSync = {0xDB, 0xDE};
// Start bytes 0x10 0x02, the payload 00 01 01, end bytes 0x10 0x03 and a trailing byte. In the
// payload, the first byte 0x00 marks a start-up frame and the second counts the bytes after it.
const Bytes kPing = {0x10, 0x02, 0x00, 0x01, 0x01, 0x10, 0x03, 0x00};
const Bytes kPingReply = kPing;  // the loader answers with the same three bytes

// Payload 00 05 03, then the speed high byte first: 115200 (0x0001C200) goes out as 00 01 C2 00,
// and 5 counts the command byte plus the four speed bytes.
Bytes SpeedRequest(std::uint32_t speed) {
  return EncodeFrame(Bytes{0x00, 0x05, 0x03, static_cast<std::uint8_t>(speed >> 24),
                           static_cast<std::uint8_t>(speed >> 16),
                           static_cast<std::uint8_t>(speed >> 8),
                           static_cast<std::uint8_t>(speed)});
}

// A loader command frame with sequence number `seq`.
Bytes Command(Bytes data, std::uint8_t seq = 0) {
  // The first header byte holds the sequence in its top two bits, then 0x10, then the length's
  // bits above the low eight in its low bits; a 5-byte command with seq 2 gives 0x90 then 0x05.
  // Only sequences 0 to 3 fit in the two bits.
  Bytes payload{
      static_cast<std::uint8_t>(static_cast<unsigned>(seq) << 6 | 0x10u | (data.size() >> 8)),
      static_cast<std::uint8_t>(data.size())};
  payload.insert(payload.end(), data.begin(), data.end());
  return EncodeFrame(payload);
}

struct Decoded {
  FrameDecoder::Result result;
  Bytes payload;
};

std::vector<Decoded> DecodeAll(const Bytes& bytes) {
  // 2000 bytes holds the largest reply decoded here, a 483-byte fuse row payload.
  Bytes buffer(2000);
  FrameDecoder decoder(buffer.data(), buffer.size());
  std::vector<Decoded> frames;
  for (std::uint8_t b : bytes) {
    const auto r = decoder.Feed(b);
    // Every finished result is kept, bad ones included, but only a good frame carries its payload.
    if (r == FrameDecoder::Result::kNeedMore) continue;
    frames.push_back({r, r == FrameDecoder::Result::kFrame
                             ? Bytes(decoder.data(), decoder.data() + decoder.size())
                             : Bytes{}});
  }
  return frames;
}

Bytes Join(const Bytes& a, const Bytes& b) {
  Bytes joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  return joined;
}

// Only a matching speed gets the reply. At any other speed, all ten bytes of sync and ping are
// counted as garbled.
TEST(SimLoaderTest, AnswersThePingOnlyAtItsListenSpeed) {
  for (std::uint32_t listen : {9600u, 19200u, 38400u, 57600u, 115200u}) {
    for (std::uint32_t host : {9600u, 19200u, 38400u, 57600u, 115200u}) {
      SCOPED_TRACE(testing::Message() << "listen " << listen << " host " << host);
      SimLoader loader(SimConfig{.listenSpeed = listen});
      const Bytes reply = loader.ReceiveBytes(Join(kSync, kPing), host);
      if (host == listen) {
        EXPECT_EQ(reply, kPingReply);
        EXPECT_EQ(loader.counters().garbledBytes, 0u);
      } else {
        EXPECT_TRUE(reply.empty());
        EXPECT_EQ(loader.counters().garbledBytes, kSync.size() + kPing.size());
      }
    }
  }
}

// Sends half a ping at 9600, then one byte at 19200 that ends the partial frame. The rest of the
// ping alone is then not a frame, and a whole ping afterwards is answered normally.
TEST(SimLoaderTest, BytesAtAnotherSpeedEndAFrameInProgress) {
  SimLoader loader;
  const Bytes head(kPing.begin(), kPing.begin() + 4), tail(kPing.begin() + 4, kPing.end());
  EXPECT_TRUE(loader.ReceiveBytes(head, 9600).empty());
  EXPECT_TRUE(loader.ReceiveBytes(Bytes{0x55}, 19200).empty());
  EXPECT_TRUE(loader.ReceiveBytes(tail, 9600).empty());
  EXPECT_EQ(loader.ReceiveBytes(kPing, 9600), kPingReply);
}

TEST(SimLoaderTest, SpeedRequestIsAnsweredAtTheOldSpeedThenHeardAtTheNew) {
  // wanted is the speed asked for, grant is the loader's override, and named is the speed its
  // reply names and then listens at.
  struct Case {
    std::uint32_t wanted;
    std::optional<std::uint32_t> grant;
    std::uint32_t named;
  };
  const Case cases[] = {
      {115200, std::nullopt, 115200},
      {19200, std::nullopt, 19200},
      {115200, 38400, 38400},
      {12345, std::nullopt, 9600},  // not a speed it can run at: it stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    SimLoader loader(SimConfig{.grantSpeed = c.grant});
    // A ping right behind the request, still at the old speed, is garbled
    // unless the speed stays.
    const Bytes reply = loader.ReceiveBytes(Join(SpeedRequest(c.wanted), kPing), 9600);
    const auto frames = DecodeAll(reply);
    // When the speed changes, the ping sent behind the request at 9600 is garbled and only one
    // frame comes back. When the speed stays, the ping is answered too.
    ASSERT_EQ(frames.size(), c.named == 9600 ? 2u : 1u);
    EXPECT_EQ(frames[0].payload,
              (Bytes{0x00, 0x05, 0x03, static_cast<std::uint8_t>(c.named >> 24),
                     static_cast<std::uint8_t>(c.named >> 16),
                     static_cast<std::uint8_t>(c.named >> 8), static_cast<std::uint8_t>(c.named)}));
    EXPECT_EQ(loader.ListenSpeed(), c.named);
    EXPECT_EQ(loader.ReceiveBytes(kPing, c.named), kPingReply);
  }
}

// The bytes 01 00 80 00 are the sector address 0x01008000, high byte first.
TEST(SimLoaderTest, CommandReplyEchoesTheSequenceAndCarriesItsLength) {
  SimLoader loader;
  for (std::uint8_t seq = 0; seq < 4; ++seq) {
    SCOPED_TRACE(int(seq));
    const auto frames = DecodeAll(
        loader.ReceiveBytes(Command({CMD_ERASE_SECTOR, 0x01, 0x00, 0x80, 0x00}, seq), 9600));
    ASSERT_EQ(frames.size(), 1u);
    // The reply echoes the sequence with 0x10, then carries length 2, the command code and a 0x00
    // status.
    EXPECT_EQ(frames[0].payload,
              (Bytes{static_cast<std::uint8_t>(seq << 6 | 0x10), 0x02, CMD_ERASE_SECTOR, 0x00}));
  }
  // A long reply uses the high length bits: a fuse row reply of 481 bytes.
  loader.ReceiveBytes(Command({CMD_SET_ISP, 1}), 9600);
  // ISP mode was entered just before, so the row read is served. 481 is 0x1E1, so the header's low
  // bits hold 1, the length byte is 0xE1, and the payload is 481 bytes plus the two header bytes.
  const auto row = DecodeAll(loader.ReceiveBytes(Command({CMD_READ_FUSE_ROW, 0}), 9600));
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0].payload[0] & 0x07, 481 >> 8);
  EXPECT_EQ(row[0].payload[1], 481 & 0xFF);
  EXPECT_EQ(row[0].payload.size(), 483u);
}

TEST(SimLoaderTest, RequestWithAWrongLengthFieldIsIgnored) {
  SimLoader loader;
  // The header claims two bytes but carries only the command, so the loader counts a bad frame and
  // runs nothing.
  const Bytes request = EncodeFrame(Bytes{0x10, 0x02, CMD_QUERY_STATE});  // says 2, carries 1
  EXPECT_TRUE(loader.ReceiveBytes(request, 9600).empty());
  EXPECT_EQ(loader.counters().badFrames, 1u);
  EXPECT_EQ(loader.counters().commands, 0u);
}

// Three state queries; what became of each reply.
enum class Fate { kGood, kBadChecksum, kDropped, kLongLength };

// A reply is kLongLength when its length byte differs from the payload size minus the two header
// bytes.
std::vector<Fate> ThreeReplies(const SimFaults& faults) {
  SimLoader loader(SimConfig{.faults = faults});
  std::vector<Fate> fates;
  for (int i = 0; i < 3; ++i) {
    const auto frames = DecodeAll(loader.ReceiveBytes(Command({CMD_QUERY_STATE}), 9600));
    if (frames.empty()) {
      fates.push_back(Fate::kDropped);
    } else if (frames[0].result == FrameDecoder::Result::kBadChecksum) {
      fates.push_back(Fate::kBadChecksum);
    } else {
      EXPECT_EQ(frames[0].result, FrameDecoder::Result::kFrame);
      fates.push_back(frames[0].payload[1] == frames[0].payload.size() - 2 ? Fate::kGood
                                                                           : Fate::kLongLength);
    }
  }
  return fates;
}

// The Nth count runs over command replies and starts at 1; a rate of 1.0 hits every reply.
TEST(SimLoaderTest, ReplyFaultsHitTheNthCommandReply) {
  using F = Fate;
  struct Case {
    const char* name;
    SimFaults faults;
    std::vector<Fate> fates;
  };
  const Case cases[] = {
      {"none", {}, {F::kGood, F::kGood, F::kGood}},
      {"corrupt 2nd", {.corruptReplyNth = 2}, {F::kGood, F::kBadChecksum, F::kGood}},
      {"drop 1st", {.dropReplyNth = 1}, {F::kDropped, F::kGood, F::kGood}},
      {"wrong length 3rd", {.wrongLengthNth = 3}, {F::kGood, F::kGood, F::kLongLength}},
      {"drop all", {.dropReplyRate = 1.0}, {F::kDropped, F::kDropped, F::kDropped}},
      {"corrupt all",
       {.corruptReplyRate = 1.0},
       {F::kBadChecksum, F::kBadChecksum, F::kBadChecksum}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ThreeReplies(c.faults), c.fates);
  }
}

// The ping reply is not a command reply, so the drop of the first reply falls on the query that
// follows.
TEST(SimLoaderTest, StartupRepliesAreNotCountedAsCommandReplies) {
  SimLoader loader(SimConfig{.faults = {.dropReplyNth = 1, .dropReplyRate = 0}});
  EXPECT_EQ(loader.ReceiveBytes(kPing, 9600), kPingReply);
  EXPECT_TRUE(loader.ReceiveBytes(Command({CMD_QUERY_STATE}), 9600).empty());
}

// The same seed gives the same drop pattern over 64 queries, and another seed gives a different
// one. At rate 0.5 the number of drops stays between 17 and 47.
TEST(SimLoaderTest, FaultRatesRepeatUnderTheSameSeed) {
  auto pattern = [](std::uint64_t seed) {
    SimLoader loader(SimConfig{.seed = seed, .faults = {.dropReplyRate = 0.5}});
    std::string dropped;
    for (int i = 0; i < 64; ++i) {
      dropped.push_back(loader.ReceiveBytes(Command({CMD_QUERY_STATE}), 9600).empty() ? 'x' : '.');
    }
    return dropped;
  };
  const std::string first = pattern(7);
  EXPECT_EQ(pattern(7), first);
  EXPECT_NE(pattern(8), first);
  const auto drops = std::count(first.begin(), first.end(), 'x');
  EXPECT_GT(drops, 16);
  EXPECT_LT(drops, 48);
}

// Forty noise bytes come before each reply, whether to a ping or to a command. None of them is
// 0x10, so the decoder finds no false frame start, and the frame begins at byte 40.
TEST(SimLoaderTest, NoiseComesBeforeEveryReplyAndHoldsNoDle) {
  SimLoader loader(SimConfig{.faults = {.noiseBytes = 40}});
  for (const Bytes& request : {kPing, Command({CMD_QUERY_STATE})}) {
    const Bytes reply = loader.ReceiveBytes(request, 9600);
    ASSERT_GT(reply.size(), 40u);
    EXPECT_EQ(std::count(reply.begin(), reply.begin() + 40, 0x10), 0);
    EXPECT_EQ(reply[40], 0x10);
    EXPECT_EQ(reply[41], 0x02);
    EXPECT_EQ(DecodeAll(reply).size(), 1u);
  }
}

TEST(SimLoaderTest, LineClosesAfterTheNthCommandIsAnswered) {
  // With closeAfter = 2, the second command overall is answered and then the line closes.
  SimLoader loader(SimConfig{.faults = {.closeAfter = 2}});
  EXPECT_FALSE(loader.ReceiveBytes(Command({CMD_QUERY_STATE}), 9600).empty());
  EXPECT_FALSE(loader.LineClosed());
  // Two commands in one piece: the second is answered, then the line is dead.
  const Bytes two = Join(Command({CMD_QUERY_STATE}), Command({CMD_QUERY_STATE}));
  // This piece holds commands two and three overall; only the second gets a reply.
  EXPECT_EQ(DecodeAll(loader.ReceiveBytes(two, 9600)).size(), 1u);
  EXPECT_TRUE(loader.LineClosed());
  EXPECT_TRUE(loader.ReceiveBytes(kPing, 9600).empty());
}

// Each output reports two things separately: the loader's own command time, which for a sector
// erase depends on the sector's size, and the injected delay.
TEST(SimLoaderTest, RepliesCarryTheLoaderTimeAndTheInjectedDelay) {
  struct Case {
    Bytes request;
    std::uint32_t commandMs;
  };
  const Case cases[] = {
      {{CMD_ERASE_SECTOR, 0x01, 0x00, 0x80, 0x00}, 100},   // 16 KiB
      {{CMD_ERASE_SECTOR, 0x01, 0x01, 0x00, 0x00}, 1200},  // 192 KiB
      {{CMD_ERASE_SECTOR, 0x01, 0x04, 0x00, 0x00}, 1600},  // 256 KiB
      {{CMD_ERASE_EPLD}, 200},
      {{CMD_QUERY_STATE}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.request[0]));
    SimLoader loader(SimConfig{.faults = {.delayMs = 25}});
    // Every case runs after ISP mode has been entered.
    loader.ReceiveBytes(Command({CMD_SET_ISP, 1}), 9600);
    const auto outputs = loader.Receive(Command(c.request), 9600);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].commandMs, c.commandMs);
    EXPECT_EQ(outputs[0].delayMs, 25u);
  }
}

}  // namespace
}  // namespace quorv
