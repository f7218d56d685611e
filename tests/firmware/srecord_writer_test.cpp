// The firmware area written as S-records: the update's image reader takes
// the file back with every byte that is not erased, and without the marker.
#include "firmware/srecord_writer.h"

#include <gtest/gtest.h>

#include "firmware/firmware_image.h"
#include "firmware/flash_map.h"
#include "tests/firmware/srec_tools.h"
#include "tests/support/temp_dir.h"

namespace quorv {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kArea = kFirmwareAreaEnd - kFirmwareAreaFirst;

// The area as the image gives it: FF where no record puts a byte.
Bytes AreaOf(const FirmwareImage& image) {
  Bytes area(kArea, 0xFF);
  for (const FirmwareRecord& record : image.records) {
    const auto data = image.Data(record);
    std::copy(data.begin(), data.end(), area.begin() + (record.address - kFirmwareAreaFirst));
  }
  return area;
}

TEST(SRecordWriterTest, TheImageReaderTakesTheAreaBackWithoutMarkerAndErasedLines) {
  test::TempDir dir;
  Bytes marked(kArea, 0xFF);
  std::copy(FIRMWARE_MARKER.begin(), FIRMWARE_MARKER.end(), marked.begin());
  const Bytes code = test::RandomBytes(40000, 7);
  std::copy(code.begin(), code.end(), marked.begin() + 4);
  marked[0x50000] = 0x00;                    // one byte alone in the second sector
  marked[kArea - 1] = 0x12;                  // the very last byte of the area
  Bytes full = test::RandomBytes(kArea, 3);  // nothing erased at all
  const struct {
    const char* name;
    Bytes area;
    std::size_t records;
  } cases[] = {
      // 40004 bytes from the start: 1251 lines of 32, the first 28 bytes long.
      {"firmware with the marker, a lone byte and the last byte", marked, 1251 + 2},
      {"no erased line", full, kArea / 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SRecordImageText text = FirmwareAreaToSRecords(c.area, "quorvex probe 12345678");
    EXPECT_EQ(text.dataRecords, c.records);
    EXPECT_EQ(text.text.rfind("S0", 0), 0u) << "a header record first";
    const ImageLoad<FirmwareImage> image = LoadFirmwareImage(dir.Write("backup.srec", text.text));
    ASSERT_TRUE(image) << image.error.Describe();
    Bytes expected = c.area;
    std::fill(expected.begin(), expected.begin() + 4, 0xFF);  // the marker left out
    EXPECT_TRUE(AreaOf(*image.image) == expected) << "the image differs from the area";
    EXPECT_EQ(image.image->dataRecords, c.records);
  }
}

TEST(SRecordWriterTest, RecordsCarryTheirChecksum) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {SRecordLine(3, 0x1040004, Bytes{0x25, 0x69}), "S30701040004256961\n"},
      {SRecordLine(7, 0x1040004, {}), "S70501040004F1\n"},
      {SRecordLine(0, 0, Bytes{'H', 'D', 'R'}), "S00600004844521B\n"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(line, expected);
}

}  // namespace
}  // namespace quorv
