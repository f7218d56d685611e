// The firmware area as a backup file and back: the file says what it is
// (header with the marker word, count record, end record), and a file that
// was cut short, edited or is no backup at all is told apart from a whole one.
#include "firmware/firmware_backup.h"

#include <gtest/gtest.h>

#include <functional>

#include "firmware/flash_map.h"
#include "firmware/srecord_writer.h"
#include "tests/firmware/srec_tools.h"
#include "tests/support/temp_dir.h"

namespace quorv {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Size of the firmware area in bytes; every area handed to FirmwareAreaToBackup and compared after
// the round trip has exactly this length.
constexpr std::size_t kArea = kFirmwareAreaEnd - kFirmwareAreaFirst;

// Fixed header values, so each loaded backup can be checked for the same serial number.
FirmwareBackupHeader Header() {
  FirmwareBackupHeader header;
  header.serialNumber = "12345678";
  header.time = "2026-12-13T21:00:00Z";
  return header;
}

TEST(FirmwareBackupTest, TheAreaComesBackByteForByteWithItsMarkerWord) {
  test::TempDir dir;
  Bytes marked(kArea, 0xFF);
  // The marker word fills the first four bytes and the code follows it at offset 4, so data
  // records start at offset 4.
  std::copy(FIRMWARE_MARKER.begin(), FIRMWARE_MARKER.end(), marked.begin());
  const Bytes code = test::RandomBytes(40000, 7);
  std::copy(code.begin(), code.end(), marked.begin() + 4);
  marked[0x50000] = 0x00;    // one byte alone in the second sector
  marked[kArea - 1] = 0x12;  // the very last byte of the area
  Bytes unmarked = marked;
  // Erasing the marker's bytes to 0xFF must give an unmarked header with the same records.
  std::fill(unmarked.begin(), unmarked.begin() + 4, 0xFF);
  // Only the last two marker bytes are erased; this must load as unmarked, yet still rebuild to
  // exactly these bytes.
  Bytes halfMarked = marked;  // a marker write that was cut off
  halfMarked[2] = 0xFF;
  halfMarked[3] = 0xFF;
  const struct {
    const char* name;
    Bytes area;
    std::size_t records;
    bool marked;
  } cases[] = {
      // 40004 bytes from the start: 1251 lines of 32, the first 28 bytes long.
      {"firmware with the marker, a lone byte and the last byte", marked, 1251 + 2, true},
      {"the same without the marker", unmarked, 1251 + 2, false},
      {"half a marker word", halfMarked, 1251 + 2, false},
      {"an erased area", Bytes(kArea, 0xFF), 0, false},
      {"no erased line", test::RandomBytes(kArea, 3), kArea / 32, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SRecordImageText text = FirmwareAreaToBackup(c.area, Header());
    EXPECT_EQ(text.dataRecords, c.records);
    const auto path = dir.Write("backup.srec", text.text);
    const ImageLoad<FirmwareBackupImage> backup = LoadFirmwareBackup(path);
    ASSERT_TRUE(backup) << backup.error.Describe();
    EXPECT_EQ(backup.image->header.Marked(), c.marked);
    EXPECT_EQ(backup.image->header.serialNumber, "12345678");
    // The area rebuilt from the records plus the header's marker must match the input, so the
    // marker travels in the header and must come back even when half written.
    EXPECT_TRUE(FirmwareAreaHolding(backup.image->image, backup.image->header.marker) == c.area)
        << "the restored area would differ";
  }
}

// One whole backup, edited line by line into files that are not.
class DamagedBackupTest : public ::testing::Test {
 protected:
  // 600 bytes at offset 4 with no marker give 19 data records: 28 bytes for offsets 4 to 31, then
  // 18 lines covering offsets 32 to 603.
  void SetUp() override {
    Bytes area(kArea, 0xFF);
    const Bytes code = test::RandomBytes(600, 5);
    std::copy(code.begin(), code.end(), area.begin() + 4);
    std::string text = FirmwareAreaToBackup(area, Header()).text;
    // Each kept line includes its '\n', so joining the edited lines rebuilds a file with the same
    // line ends.
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      lines_.push_back(text.substr(at, end - at + 1));
      at = end + 1;
    }
  }
  std::vector<std::string> lines_;  // S0, 19 S3, S5, S7
};

TEST_F(DamagedBackupTest, OnlyAWholeBackupIsTaken) {
  using Lines = std::vector<std::string>;
  // n is 22 here: the header, 19 data records, the count record and the end record.
  const std::size_t n = lines_.size();
  const struct {
    const char* name;
    std::function<Lines(Lines)> edit;
    // The text that the load error's description must contain.
    const char* reason;  // empty: taken
  } cases[] = {
      {"as written", [](Lines l) { return l; }, ""},
      {"cut after ten records", [](Lines l) { return Lines(l.begin(), l.begin() + 11); },
       "no count record: it was cut short"},
      {"no end record", [](Lines l) { return Lines(l.begin(), l.end() - 1); }, "no end record"},
      {"a record left out",
       [](Lines l) {
         // Index 5 is a data record, so the count record still says 19 while only 18 data records
         // precede it.
         l.erase(l.begin() + 5);
         return l;
       },
       "count record says 19 data records, 18 stand before it"},
      {"a record after the end",
       [](Lines l) {
         // A copy of a data record placed after the S7 end record.
         l.push_back(l[3]);
         return l;
       },
       "a record follows the end record"},
      {"a release image's header",
       [](Lines l) {
         const std::string name = "QVXPQ3FW";
         // The header is replaced by one carrying a release image's name in place of the backup's.
         l[0] =
             SRecordLine(0, 0, {reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
         return l;
       },
       "does not name it a backup"},
      {"a header too short for its address",
       [](Lines l) {
         // A byte count of 01 leaves room only for the checksum, with no two-byte address.
         l[0] = "S001FE\n";
         return l;
       },
       "not a whole backup"},
      {"a count record with a wrong checksum",
       [n](Lines l) {
         l[n - 2][l[n - 2].size() - 2] ^= 1;
         return l;
       },
       "line 21"},
      {"a record outside the firmware area",
       [n](Lines l) {
         const Bytes data{1, 2, 3, 4};
         // After this insert the count record sits at n - 1, and it is rewritten to 20 so that
         // only the record's address can be the fault.
         l.insert(l.begin() + 1, SRecordLine(3, 0x1008000, data));
         l[n - 1] = SRecordLine(5, 20, {});
         return l;
       },
       "outside the firmware sectors"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (const std::string& line : c.edit(lines_)) text += line;
    const ImageLoad<FirmwareBackupImage> backup = LoadFirmwareBackup(dir.Write("b.srec", text));
    if (std::string(c.reason).empty()) {
      EXPECT_TRUE(backup) << backup.error.Describe();
      continue;
    }
    ASSERT_FALSE(backup);
    EXPECT_NE(backup.error.Describe().find(c.reason), std::string::npos) << backup.error.Describe();
  }
}

// SRecordLine sizes the address by record type: four bytes for S3 and S7, two for S0 and S5, three
// for S6. For S3 at 0x1040004 with 25 69, the count is 07 and the bytes sum to 0x9E, so the ones'
// complement checksum is 61.
TEST(FirmwareBackupTest, RecordsCarryTheirChecksum) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {SRecordLine(3, 0x1040004, Bytes{0x25, 0x69}), "S30701040004256961\n"},
      {SRecordLine(7, 0x1040004, {}), "S70501040004F1\n"},
      {SRecordLine(0, 0, Bytes{'H', 'D', 'R'}), "S00600004844521B\n"},
      {SRecordLine(5, 0x0201, {}), "S5030201F9\n"},
      {SRecordLine(6, 0x012345, {}), "S60401234592\n"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(line, expected);
}

}  // namespace
}  // namespace quorv
