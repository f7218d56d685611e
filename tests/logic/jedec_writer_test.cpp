// Fuse maps written as JEDEC files: the reader takes them back fuse for
// fuse, and the fields agree with the fuses as other tools compute them.
#include "logic/jedec_writer.h"

#include <gtest/gtest.h>

#include "logic/epld_steps.h"
#include "tests/logic/jedec_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorv {
namespace {

TEST(JedecWriterTest, TheReaderTakesTheFileBackWithItsFields) {
  test::TempDir dir;
  FuseMap allOnes(FUSE_ROW_COUNT, std::string(FUSE_ROW_LENGTH, '1'));
  const struct {
    const char* name;
    FuseMap map;
    unsigned checksum;  // 8 fuses a byte, fuse 0 the lowest bit: 4020 bytes
  } cases[] = {
      {"an irregular map", test::TestFuseMap(), FuseChecksum(test::TestFuseMap())},
      {"an erased EPLD", allOnes, (4020u * 0xFF) & 0xFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text =
        FuseMapToJedec(c.map, BytesToBitText("B6001E7105"), "probe 12345678 logic*");
    const ImageLoad<FuseMap> back = LoadFuseMap(dir.Write("backup.jed", text));
    ASSERT_TRUE(back) << back.error.Describe();
    EXPECT_EQ(*back.image, c.map);
    EXPECT_EQ(FuseChecksum(c.map), c.checksum);
    char field[16];
    std::snprintf(field, sizeof field, "\nC%04X*", c.checksum);
    EXPECT_NE(text.find(field), std::string::npos) << text.substr(text.size() - 300);
    EXPECT_NE(text.find("\nQF32160*"), std::string::npos);
    EXPECT_NE(text.find("\nU" + BytesToBitText("B6001E7105") + "*"), std::string::npos);
    // STX first; ETX and the 16-bit sum of everything from STX to ETX last.
    ASSERT_EQ(text.front(), '\x02');
    const std::size_t etx = text.rfind('\x03');
    ASSERT_NE(etx, std::string::npos);
    unsigned sum = 0;
    for (std::size_t i = 0; i <= etx; ++i) sum += static_cast<unsigned char>(text[i]);
    std::snprintf(field, sizeof field, "%04X", sum & 0xFFFF);
    EXPECT_EQ(text.substr(etx + 1, 4), field);
  }
}

}  // namespace
}  // namespace quorv
