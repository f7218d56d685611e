/*
 * Checks the setup block in two stages. BuildSetupBlock must lay out the bytes from the serial,
 * the address texts and the name. WriteSetupBlock must send them to a simulated probe in a fixed
 * command order. A successful write is checked in the probe's flash, in the simulator's state file
 * after a save and load, and in which sectors were erased. Failing runs come from simulated
 * failures or from hooks that change the flash after a write. They must stop at the failing step
 * and report its address, plus the first differing byte for a read-back.
 */
#include "netsetup/setup_block.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "firmware/flash_map.h"
#include "sim/sim_state.h"
#include "tests/support/sim_probe.h"
#include "tests/support/temp_dir.h"

namespace quorv {
namespace {

using test::Bytes;

// 0xFF is what erased flash reads as, and also what pads the block after the name.
Bytes Filler(std::size_t n) {
  return Bytes(n, 0xFF);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The block of the usual Transmit: IP 192.168.1.10, mask 255.255.255.0, the
// rest 255.255.255.255, no name.
const Bytes kExampleBlock =
    Concat({{0x02, 0xA7, 0xC3, 0x12, 0x34, 0x56, 0xFF, 0xFF, 0xC0, 0xA8, 0x01, 0x0A, 0xFF,
             0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},
            Filler(79)});

// No block turns into an empty byte list, which the cases use to mean no block.
Bytes BlockBytes(const std::optional<SetupBlock>& block) {
  return block ? Bytes(block->bytes.begin(), block->bytes.end()) : Bytes();
}

TEST(BuildSetupBlockTest, LaysOutTheRecord) {
  const std::string longName(100, 'n');
  // Layout from the expected bytes: three fixed bytes, three serial bytes, FF FF, then IP at
  // offset 8, mask at 12, gateway at 16 and the last address at 20. The name starts at offset 24
  // and ends in a 0 byte, with 0xFF filler up to 104 bytes in all.
  const struct {
    const char* name;
    const char* serial;
    const char* ip;
    const char* subnet;
    const char* gateway;
    std::string nameText;
    Bytes expected;  // empty: no block
  } cases[] = {
      {"the usual Transmit", "12345678", "192.168.1.10", "255.255.255.0", "255.255.255.255", "",
       kExampleBlock},
      {"ten-character serial: six characters used", "1234567890", "192.168.1.10", "255.255.255.0",
       "255.255.255.255", "", kExampleBlock},
      {"refused gateway texts are FF FF FF FF", "12345678", "192.168.1.10", "255.255.255.0", "", "",
       kExampleBlock},
      {"malformed gateway", "12345678", "192.168.1.10", "255.255.255.0", "1.2.3", "",
       kExampleBlock},
      {"letters in the serial are not hexadecimal", "A6B7C8XY", "10.0.0.1", "0.0.0.0", "10.0.0.254",
       "",
       Concat({{0x02, 0xA7, 0xC3, 0x16, 0x27, 0x38, 0xFF, 0xFF, 10,   0,    0,    1,   0,
                0,    0,    0,    10,   0,    0,    254,  0xFF, 0xFF, 0xFF, 0xFF, 0x00},
               Filler(79)})},
      {"a name, its 0 byte, then filler", "12345678", "192.168.1.10", "255.255.255.0",
       "255.255.255.255", "probe-1",
       Concat({Bytes(kExampleBlock.begin(), kExampleBlock.begin() + 24),
               {'p', 'r', 'o', 'b', 'e', '-', '1', 0x00},
               Filler(72)})},
      {"a name of 100 characters is cut to 79", "12345678", "192.168.1.10", "255.255.255.0",
       "255.255.255.255", longName,
       Concat({Bytes(kExampleBlock.begin(), kExampleBlock.begin() + 24), Bytes(79, 'n'), {0x00}})},
      {"serial of five characters: no block",
       "12345",
       "192.168.1.10",
       "255.255.255.0",
       "255.255.255.255",
       "",
       {}},
      {"no serial: no block", "", "192.168.1.10", "255.255.255.0", "255.255.255.255", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last address is the same all-ones text in every case.
    auto block =
        BuildSetupBlock(c.serial, c.ip, c.subnet, c.gateway, "255.255.255.255", c.nameText);
    EXPECT_EQ(block.has_value(), !c.expected.empty());
    EXPECT_EQ(BlockBytes(block), c.expected);
  }
}

// Reads byte by byte through the simulator's flash, so the range needs no alignment.
Bytes FlashRange(const SimState& state, std::uint32_t from, std::size_t n) {
  Bytes bytes;
  for (std::uint32_t a = from; a < from + n; ++a) bytes.push_back(state.flash.At(a));
  return bytes;
}

// A probe with an old setup block, firmware in every firmware sector and
// something in the unused sectors.
SimState PreviousState() {
  // Zeroing the first 0x200 bytes of every sector makes any erase show as 0xFF, while untouched
  // sectors still read zero.
  SimState state;
  for (std::uint32_t sector : FLASH_SECTORS) {
    for (std::uint32_t a = sector; a < sector + 0x200; ++a) state.flash.Set(a, 0x00);
  }
  return state;
}

// The usual Transmit. When `where` is given, it receives the failing step's address and any
// read-back mismatch.
StatusCode Transmit(test::SimProbe& probe, SetupWriteFailure* where = nullptr) {
  return WriteSetupBlock(probe.link, "192.168.1.10", "255.255.255.0", "255.255.255.255",
                         "255.255.255.255", "", where);
}

std::vector<std::uint8_t> CommandsSent(const test::SimProbe& probe) {
  std::vector<std::uint8_t> commands;
  // A request's first byte is its command.
  for (const auto& r : probe.requests) commands.push_back(r[0]);
  return commands;
}

TEST(WriteSetupBlockTest, WritesTheBlockAndItSurvivesTheStateFile) {
  const SimState before = PreviousState();
  test::SimProbe probe({}, before);
  ASSERT_EQ(Transmit(probe), kOk);

  // Query, identify, two erases, one program and one read-back, in this order.
  EXPECT_EQ(CommandsSent(probe),
            (std::vector<std::uint8_t>{CMD_QUERY_STATE, CMD_IDENTIFY, CMD_ERASE_SECTOR,
                                       CMD_ERASE_SECTOR, CMD_PROGRAM_MEMORY, CMD_READ_MEMORY}));
  // The setup sector first, then the last firmware sector.
  EXPECT_EQ(probe.ErasedSectors(), (std::vector<std::uint32_t>{0x1008000, 0x10C0000}));
  EXPECT_EQ(FlashRange(probe.state(), kSetupSector, kSetupBlockSize), kExampleBlock);

  // The simulator's state file holds the same bytes.
  test::TempDir dir;
  // An empty string means the save or the load worked.
  ASSERT_EQ(SaveSimState(probe.state(), dir.path() / "probe.json"), "");
  SimState reloaded;
  ASSERT_EQ(LoadSimState(dir.path() / "probe.json", reloaded), "");
  EXPECT_EQ(FlashRange(reloaded, kSetupSector, kSetupBlockSize), kExampleBlock);

  // The last firmware sector is erased too; the others keep their contents.
  EXPECT_EQ(FlashRange(probe.state(), 0x10C0000, 0x200), Filler(0x200));
  for (std::uint32_t sector : {0x100C000u, 0x1010000u, 0x1040000u, 0x1080000u}) {
    EXPECT_EQ(FlashRange(probe.state(), sector, 0x200), FlashRange(before, sector, 0x200));
  }
}

TEST(WriteSetupBlockTest, StopsAtTheFirstFailingStep) {
  // After-write hooks that spoil the flash behind the loader's back.
  using Spoil = std::function<void(test::SimProbe&)>;
  // The first time the setup range reads all 0xFF, the old setup bytes are put back and the hook
  // removes itself. The erase then looks done, but the read-back finds the old block.
  const Spoil eraseFailsSilently = [](test::SimProbe& p) {
    Bytes old = FlashRange(p.state(), kSetupSector, kSetupBlockSize);
    p.afterWrite = [&p, old] {
      if (FlashRange(p.state(), kSetupSector, kSetupBlockSize) == Filler(kSetupBlockSize)) {
        for (std::size_t i = 0; i < old.size(); ++i)
          p.state().flash.Set(kSetupSector + static_cast<std::uint32_t>(i), old[i]);
        p.afterWrite = nullptr;
      }
    };
  };
  // Clears a bit of the block's last byte, offset 103. The read-back then expects 0xFF and finds
  // 0xFE there.
  const Spoil fillerByteChanges = [](test::SimProbe& p) {
    p.afterWrite = [&p] {
      // Once the block is in (its first byte 0x02), a filler byte loses a bit.
      if (p.state().flash.At(kSetupSector) == 0x02) p.state().flash.Set(kSetupSector + 103, 0xFE);
    };
  };
  const struct {
    const char* name;
    SimFaults faults;
    Spoil spoil;
    StatusCode expected;
    std::vector<std::uint8_t> commands;
    std::optional<std::uint32_t> address;  // of the failing flash command, but a read-back's
    SetupMismatch mismatch{};              // the first differing byte, when pinned
  } cases[] = {
      {"loader busy", {.queryBusy = -1}, nullptr, kLoaderBusy, {CMD_QUERY_STATE}, std::nullopt},
      {"no identity in the reply: no serial number",
       {.identify16 = true},
       nullptr,
       kLoaderBadReply,
       {CMD_QUERY_STATE, CMD_IDENTIFY},
       std::nullopt},
      {"setup sector erase fails: the second is not tried",
       {.eraseFailSector = 0x1008000},
       nullptr,
       kEraseFailed,
       {CMD_QUERY_STATE, CMD_IDENTIFY, CMD_ERASE_SECTOR},
       0x1008000},
      {"second erase fails",
       {.eraseFailSector = 0x10C0000},
       nullptr,
       kEraseFailed,
       {CMD_QUERY_STATE, CMD_IDENTIFY, CMD_ERASE_SECTOR, CMD_ERASE_SECTOR},
       0x10C0000},
      {"programming fails",
       {.programFailRange = std::pair{0x1008000u, 0x1008067u}},
       nullptr,
       kProgramFailed,
       {CMD_QUERY_STATE, CMD_IDENTIFY, CMD_ERASE_SECTOR, CMD_ERASE_SECTOR, CMD_PROGRAM_MEMORY},
       0x1008000},
      {"erase fails silently",
       {},
       eraseFailsSilently,
       kSetupVerifyFailed,
       {CMD_QUERY_STATE, CMD_IDENTIFY, CMD_ERASE_SECTOR, CMD_ERASE_SECTOR, CMD_PROGRAM_MEMORY,
        CMD_READ_MEMORY},
       std::nullopt},
      {"one filler byte reads back differently",
       {},
       fillerByteChanges,
       kSetupVerifyFailed,
       {CMD_QUERY_STATE, CMD_IDENTIFY, CMD_ERASE_SECTOR, CMD_ERASE_SECTOR, CMD_PROGRAM_MEMORY,
        CMD_READ_MEMORY},
       std::nullopt,
       {kSetupSector + 103, 0xFF, 0xFE}},
  };
  const SimState before = PreviousState();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same previous flash.
    test::SimProbe probe({.faults = c.faults}, before);
    if (c.spoil) c.spoil(probe);
    SetupWriteFailure where;
    EXPECT_EQ(Transmit(probe, &where), c.expected);
    EXPECT_EQ(CommandsSent(probe), c.commands);
    // A mismatch is reported only for a failed read-back.
    EXPECT_EQ(where.mismatch.has_value(), c.expected == kSetupVerifyFailed);
    const SetupMismatch mismatch = where.mismatch.value_or(SetupMismatch{});
    // A read-back that differs is placed at its first differing byte.
    EXPECT_EQ(where.address, c.expected == kSetupVerifyFailed ? mismatch.address : c.address);
    if (c.expected == kSetupVerifyFailed) {
      EXPECT_GE(mismatch.address, kSetupSector);
      EXPECT_LT(mismatch.address, kSetupSector + kSetupBlockSize);
      EXPECT_NE(mismatch.expected, mismatch.found);
    }
    // An address of 0 means the case pins no particular mismatch.
    if (c.mismatch.address != 0) {
      EXPECT_EQ(mismatch.address, c.mismatch.address);
      EXPECT_EQ(mismatch.expected, c.mismatch.expected);
      EXPECT_EQ(mismatch.found, c.mismatch.found);
    }
    // The hook holds this probe by reference and is dropped here.
    probe.afterWrite = nullptr;
    // Three commands or fewer end at or before the setup sector erase, so the second erase was
    // never sent.
    if (c.commands.size() <= 3) {
      // Failed before or at the first erase: the last firmware sector is untouched.
      EXPECT_EQ(FlashRange(probe.state(), 0x10C0000, 0x200), FlashRange(before, 0x10C0000, 0x200));
    }
  }
}

}  // namespace
}  // namespace quorv
