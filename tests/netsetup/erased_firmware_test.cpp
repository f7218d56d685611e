/*
 * Checks that DataInSetupErasedSector reports the lowest image byte lying in the last firmware
 * sector, which in these cases runs from 0x10C0000 to 0x10FFFFF. Also checks that
 * CheckErasedFirmware picks the image file by the probe's version. It must report that file,
 * whether it could be read, and where any data in that sector starts.
 */
#include "netsetup/erased_firmware.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/srec_text.h"
#include "tests/support/temp_dir.h"

namespace quorv {
namespace {

// An image of records (address, data length) with nothing else checked.
FirmwareImage ImageOf(const std::vector<std::pair<std::uint32_t, std::uint16_t>>& records) {
  FirmwareImage image;
  for (const auto& [address, length] : records) {
    // Each record points at its own run of bytes, filled with 0x5A, whose content is never looked
    // at.
    image.records.push_back({address, static_cast<std::uint32_t>(image.bytes.size()), length, 0});
    image.bytes.resize(image.bytes.size() + length, 0x5A);
  }
  return image;
}

TEST(DataInSetupErasedSector, FindsTheImagesFirstByteInTheLastFirmwareSector) {
  // A record at 0x10BFFFC with 8 bytes covers 0x10BFFFC to 0x10C0003, so its first byte in the
  // sector is 0x10C0000. A record of length 0 at the sector's start has no byte there at all.
  const struct {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> records;
    // The lowest address inside the sector, or nullopt when no record has a byte there.
    std::optional<std::uint32_t> first;
  } cases[] = {
      {"first sector only", {{0x1040004, 16}, {0x1044000, 32}}, std::nullopt},
      {"up to the sector's last byte before", {{0x10BFFF0, 16}}, std::nullopt},
      {"the sector's first byte", {{0x1040004, 16}, {0x10C0000, 4}}, 0x10C0000},
      {"a record reaching into the sector", {{0x10BFFFC, 8}}, 0x10C0000},
      {"the area's last byte", {{0x10FFFFF, 1}}, 0x10FFFFF},
      {"the lowest of several, out of order", {{0x10D0000, 16}, {0x10C8000, 16}}, 0x10C8000},
      {"a piece without data at the sector's start",
       {{0x10C0000, 0}, {0x1080000, 4}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DataInSetupErasedSector(ImageOf(c.records)), c.first);
  }
}

// The image judged is the one of the probe's version, or the newest when the
// probe reports none; without a readable image nothing is known.
TEST(CheckErasedFirmware, JudgesTheImageOfTheProbesVersion) {
  test::TempDir dir;
  // Version 105 has data only in the first sector, 106 also at 0x10C0100, and 104 cannot be read
  // as an image.
  dir.Write("QVXPQ3FW.105", test::S3(0x1040004, {0x25, 0x69}));
  dir.Write("QVXPQ3FW.106", test::S3(0x1040004, {0x25, 0x6A}) + test::S3(0x10C0100, {1, 2}));
  dir.Write("QVXPQ3FW.104", "not an image\n");
  // Version 0 falls to the newest file, 106. Version 107 has no file, yet its name is still
  // reported with nothing read.
  const struct {
    std::uint16_t probeVersion;
    const char* image;
    bool read;
    std::optional<std::uint32_t> data;
  } cases[] = {
      {105, "QVXPQ3FW.105", true, std::nullopt},  {106, "QVXPQ3FW.106", true, 0x10C0100},
      {0, "QVXPQ3FW.106", true, 0x10C0100},       {104, "QVXPQ3FW.104", false, std::nullopt},
      {107, "QVXPQ3FW.107", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.probeVersion);
    const ErasedFirmwareCheck check = CheckErasedFirmware(c.probeVersion, dir.path());
    EXPECT_EQ(check.image.filename().string(), c.image);
    EXPECT_EQ(check.imageRead, c.read);
    EXPECT_EQ(check.dataAddress, c.data);
  }
}

}  // namespace
}  // namespace quorv
