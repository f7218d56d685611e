// The simulated probe's memories and its state file.
#include <gtest/gtest.h>

#include <fstream>

#include "sim/sim_state.h"
#include "tests/support/temp_dir.h"

namespace quorv {
namespace {

// Checks the simulated probe's memories and state on their own. SimFlash is tested for its address
// bounds, for programming that only clears bits, and for whole-sector erase. SimEpld is tested for
// its row and UES rules, and SimState for the firmware and logic version words it derives from
// flash and UES contents. The JSON state file is saved and loaded back, filled in partly, or
// refused. The flash runs from 0x1008000 to 0x10FFFFF, which is the range Contains checks against.
TEST(SimFlashTest, RangesInsideAndOutsideTheSectors) {
  struct Case {
    std::uint32_t address;
    std::size_t length;
    bool inside;
  };
  // A zero length is still refused when its address is outside the flash, and a range whose end
  // wraps past 0xFFFFFFFF counts as outside.
  const Case cases[] = {
      {0x1008000, 16, true},      {0x1007FFF, 1, false},  // one byte before the first sector
      {0x1007FFF, 2, false},                              // straddles the start
      {0x10FFFFF, 1, true},                               // last byte
      {0x10FFFFF, 2, false},                              // runs past the end
      {0x1100000, 0, false},                              // empty, but not an address of the flash
      {0x103FFFC, 8, true},                               // across two sectors
      {0xFFFFFFF0, 0x20, false},                          // wraps the address space
      {0x1008000, 0xF8000, true},                         // the whole flash
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address << " + " << c.length);
    EXPECT_EQ(SimFlash::Contains(c.address, c.length), c.inside);
  }
}

// Programming ANDs the new bytes into the old: 0xF0 & 0x3C = 0x30, 0x0F & 0xFF = 0x0F, 0xAA & 0x55
// = 0x00.
TEST(SimFlashTest, ProgramAndsAndOnlyAWholeSectorEraseSetsBits) {
  SimFlash flash;
  const std::uint8_t first[] = {0xF0, 0x0F, 0xAA};
  const std::uint8_t second[] = {0x3C, 0xFF, 0x55};
  ASSERT_TRUE(flash.Program(0x1040000, first));
  ASSERT_TRUE(flash.Program(0x1040000, second));
  std::uint8_t read[3];
  ASSERT_TRUE(flash.Read(0x1040000, read));
  EXPECT_EQ(read[0], 0x30);
  EXPECT_EQ(read[1], 0x0F);
  EXPECT_EQ(read[2], 0x00);

  EXPECT_FALSE(flash.EraseSector(0x1040004));  // not a sector start
  EXPECT_EQ(flash.At(0x1040000), 0x30);
  // The bytes just outside the sector 0x1040000 to 0x107FFFF are cleared, so the test can see that
  // the erase leaves them alone.
  flash.Set(0x103FFFF, 0x00);  // last byte of the sector before
  flash.Set(0x1080000, 0x00);  // first byte of the sector after
  ASSERT_TRUE(flash.EraseSector(0x1040000));
  EXPECT_EQ(flash.At(0x1040000), 0xFF);
  EXPECT_EQ(flash.At(0x107FFFF), 0xFF);
  EXPECT_EQ(flash.At(0x103FFFF), 0x00);
  EXPECT_EQ(flash.At(0x1080000), 0x00);
}

// Row 3 is programmed with fuse 0 cleared, then with fuse 1 cleared; both stay cleared, giving
// "001". Three programs are then refused: row 134 is past the last row, 239 characters is one
// short, and '2' is not a fuse value.
TEST(SimEpldTest, ProgrammingOnlyClearsFusesUntilTheNextErase) {
  SimEpld epld;
  std::string ones(240, '1'), pattern(240, '1');
  pattern[0] = '0';
  std::string other(240, '1');
  other[1] = '0';
  ASSERT_TRUE(epld.ProgramRow(3, pattern));
  ASSERT_TRUE(epld.ProgramRow(3, other));
  EXPECT_EQ(epld.rows[3].substr(0, 3), "001");
  EXPECT_FALSE(epld.ProgramRow(134, pattern));
  EXPECT_FALSE(epld.ProgramRow(0, pattern.substr(1)));
  EXPECT_FALSE(epld.ProgramRow(0, std::string(240, '2')));
  // Erase returns every row to all '1' and the UES to erased.
  epld.Erase();
  EXPECT_EQ(epld.rows[3], ones);
  EXPECT_TRUE(epld.UesErased());
}

// The UES bit text of a signature, eight bits per character, padded to 120 bits.
std::string UesBits(const std::string& text) {
  std::string bits;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    for (int b = 7; b >= 0; --b) bits.push_back((byte >> b) & 1 ? '1' : '0');
  }
  // Longer text is cut to 120 bits.
  bits.resize(120, '0');
  return bits;
}

TEST(SimStateTest, VersionWordsFollowTheMarkerAndTheSignature) {
  struct FirmwareCase {
    std::vector<std::uint8_t> at1040000;
    std::uint16_t word;
  };
  // The word is the two bytes after the marker AA 55 55 AA at 0x1040000, high byte first. Without
  // an intact marker it is 0, and a marker over erased flash gives 0xFFFF.
  const FirmwareCase firmware[] = {
      {{}, 0},                                         // erased flash
      {{0xAA, 0x55, 0x55, 0xAA, 0x25, 0x69}, 0x2569},  // marker and word
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x25, 0x69}, 0},       // word without marker
      {{0xAA, 0x55, 0x55, 0x00, 0x25, 0x69}, 0},       // damaged marker
      {{0xAA, 0x55, 0x55, 0xAA}, 0xFFFF},              // marker over an erased word
  };
  for (const FirmwareCase& c : firmware) {
    SCOPED_TRACE(c.word);
    SimState state;
    ASSERT_TRUE(state.flash.Program(0x1040000, c.at1040000));
    EXPECT_EQ(state.FirmwareWord(), c.word);
  }

  struct LogicCase {
    std::string signature;  // empty: never programmed
    std::uint16_t word;
  };
  // The logic word is characters 7 to 10 of the signature read as a decimal number, so
  // "B6001E7105" gives 7105; any non-digit there gives 0.
  const LogicCase logic[] = {
      {"", 0},           {"B6001E7105", 7105}, {"B6001E7000", 7000}, {"B6001E9999", 9999},
      {"B6001E71x5", 0},  // not all digits
      {"B6001E", 0},      // too short: characters 7 to 10 are zero bytes
  };
  for (const LogicCase& c : logic) {
    SCOPED_TRACE(c.signature);
    SimState state;
    if (!c.signature.empty()) {
      ASSERT_TRUE(state.epld.ProgramUes(UesBits(c.signature)));
    }
    EXPECT_EQ(state.LogicWord(), c.word);
  }
}

TEST(SimStateTest, SavedStateLoadsBackUnchanged) {
  SimState state;
  state.serialNumber = "ABCDEFGHIJ";
  state.loaderVersion = 272;
  const std::uint8_t firmware[] = {0xAA, 0x55, 0x55, 0xAA, 0x25, 0x69, 0x10, 0x00};
  ASSERT_TRUE(state.flash.Program(0x1040000, firmware));
  const std::uint8_t lastBytes[] = {0x01, 0xFF, 0x02};  // an erased byte splits a run
  ASSERT_TRUE(state.flash.Program(0x10FFFFD, lastBytes));
  std::string row(240, '1');
  row[239] = '0';
  // Row 133 is the last row; clearing its last fuse checks that the end of the EPLD is saved.
  ASSERT_TRUE(state.epld.ProgramRow(133, row));
  ASSERT_TRUE(state.epld.ProgramUes(UesBits("B6001E7105")));
  state.epld.isp = true;

  test::TempDir dir;
  const auto path = dir.path() / "state.json";
  ASSERT_EQ(SaveSimState(state, path), "");
  // Saving leaves no state.json.tmp beside the file.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "state.json.tmp"));
  SimState loaded;
  ASSERT_EQ(LoadSimState(path, loaded), "");
  EXPECT_EQ(loaded, state);

  // Programmed runs are split at bytes that read as erased. The 8 firmware bytes form one run, and
  // the 0xFF in the middle of the last three bytes leaves two single-byte runs, at 0x10FFFFD and
  // 0x10FFFFF.
  const auto runs = loaded.flash.ProgrammedRuns();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].address, 0x1040000u);
  EXPECT_EQ(runs[0].bytes.size(), 8u);
  EXPECT_EQ(runs[1].address, 0x10FFFFDu);
  EXPECT_EQ(runs[2].address, 0x10FFFFFu);
}

TEST(SimStateTest, PartialStateFillsTheRestWithDefaults) {
  SimState state;
  // A flash run gives a hex address and hex bytes, two digits per byte, so four bytes land at
  // 0x1008000 to 0x1008003.
  ASSERT_EQ(SimStateFromJson(R"({"identity": {"serialNumber": "Q1234567"},
      "flash": [{"address": "0x01008000", "bytes": "c0a80001"}]})",
                             state),
            "");
  EXPECT_EQ(state.serialNumber, "Q1234567");
  EXPECT_EQ(state.loaderVersion, SimState{}.loaderVersion);
  EXPECT_EQ(state.flash.At(0x1008000), 0xC0);
  EXPECT_EQ(state.flash.At(0x1008003), 0x01);
  // The byte past the run, and every field not named, keep their defaults.
  EXPECT_EQ(state.flash.At(0x1008004), 0xFF);
  EXPECT_TRUE(state.epld.UesErased());
}

TEST(SimStateTest, BadStateIsRefusedAndLeavesTheStateAlone) {
  // Each document is refused with a message and leaves the checked serial and flash byte as they
  // were. The documents are: not an object, the wrong format, a nine-character serial, loader
  // version 70000, and flash starting before or running past the flash. The rest are odd or
  // non-hex digits, a run without an address, a short row, a short UES and a non-boolean isp.
  const char* cases[] = {
      "not json",
      "[]",
      R"({"format": "something-else"})",
      R"({"formatVersion": 2})",
      R"({"identity": {"serialNumber": "123456789"}})",
      R"({"identity": {"loaderVersion": 70000}})",
      R"({"flash": [{"address": "0x01007FFF", "bytes": "0000"}]})",
      R"({"flash": [{"address": "0x010FFFFF", "bytes": "0000"}]})",
      R"({"flash": [{"address": "0x01040000", "bytes": "ABC"}]})",
      R"({"flash": [{"address": "0x01040000", "bytes": "ZZ"}]})",
      R"({"flash": [{"bytes": "00"}]})",
      R"({"epld": {"rows": ["1"]}})",
      R"({"epld": {"ues": "01"}})",
      R"({"epld": {"isp": 1}})",
  };
  for (const char* json : cases) {
    SCOPED_TRACE(json);
    SimState state;
    state.serialNumber = "UNCHANGE";
    EXPECT_NE(SimStateFromJson(json, state), "");
    EXPECT_EQ(state.serialNumber, "UNCHANGE");
    EXPECT_EQ(state.flash.At(0x1040000), 0xFF);
  }
}

}  // namespace
}  // namespace quorv
