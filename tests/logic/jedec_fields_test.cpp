// A logic backup is taken only whole: its note, its rows, its fuse count and
// checksum, its signature and its transmission checksum, all as written.
#include "logic/jedec_fields.h"

#include <gtest/gtest.h>

#include <functional>

#include "logic/epld_steps.h"
#include "logic/jedec_writer.h"
#include "tests/logic/jedec_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorv {
namespace {

const std::string kSignature = BytesToBitText("B6001E7105");

// Writes the test fuse map as a backup. The default signature is kSignature; an empty one gives a
// backup with no signature.
std::string Backup(std::string_view ues = kSignature) {
  return FuseMapToJedec(test::TestFuseMap(), ues,
                        "quorvex-backup logic of probe 12345678, signature B6001E7105*");
}

// `text` with the first `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // A missing `from` is reported as a test failure, and the text is then returned unchanged.
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(LogicBackupTest, OnlyAWholeBackupIsTaken) {
  const std::string good = Backup();
  const std::string checksum = good.substr(good.find('\x03'));  // ETX and its four digits
  // Index of the first fuse: the seven characters of "*L00000" plus two more, taken here as the
  // line end before the fuses. Flipping that one character must break the fuse checksum and
  // nothing else.
  const std::size_t fuses = good.find("*L00000") + 9;
  // An empty reason means the text must load. Otherwise the reason is a piece of text that the
  // error description must contain.
  const struct {
    const char* name;
    std::string text;
    const char* reason;  // empty: taken
  } cases[] = {
      {"as written", good, ""},
      {"a release image", test::MakeJedec(), "does not name it a backup"},
      {"no signature", Backup(""), "no signature (U field)"},
      {"a short signature", Backup(kSignature.substr(0, 112)), "112 bits, not 120"},
      {"a fuse changed",
       good.substr(0, fuses) + (good[fuses] == '1' ? '0' : '1') + good.substr(fuses + 1),
       "fuse checksum (C)"},
      {"the fuse count changed", Replaced(good, "QF32160", "QF32161"), "fuse count (QF)"},
      {"the transmission checksum changed",
       Replaced(good, checksum,
                "\x03"
                "0000\r\n"),
       "transmission checksum"},
      {"cut after the signature", good.substr(0, good.find('\x03')), "cut short"},
      {"cut in the fuse list", good.substr(0, good.size() / 2), "fuse row"},
  };
  // One directory for all cases; each case writes over the same b.jed.
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageLoad<LogicBackupImage> backup = LoadLogicBackup(dir.Write("b.jed", c.text));
    // A taken backup must give back the signature bits and every row exactly as written.
    if (std::string(c.reason).empty()) {
      ASSERT_TRUE(backup) << backup.error.Describe();
      EXPECT_EQ(backup.image->signatureBits, kSignature);
      EXPECT_EQ(backup.image->rows, test::TestFuseMap());
      continue;
    }
    ASSERT_FALSE(backup);
    // The reason need only appear somewhere in the error description.
    EXPECT_NE(backup.error.Describe().find(c.reason), std::string::npos) << backup.error.Describe();
  }
}

TEST(LogicBackupTest, TheSignatureFieldInItsThreeForms) {
  const struct {
    std::string field;
    std::optional<std::string> bits;
  } cases[] = {
      {"U", std::string()},
      {"U0100 0010", std::string("01000010")},
      {"UAB6", BytesToBitText("B6").substr(0, 16)},
      {"UH42", std::string("01000010")},
      {"U01x", std::nullopt},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    // A minimal file: STX, a note, QF8, the field under test, then ETX with "0000" as transmission
    // checksum. The test expects ReadJedecFields to read the fields all the same.
    const std::string text = std::string("\x02note*\nQF8*\n") + c.field +
                             "*\n\x03"
                             "0000\n";
    std::string problem;
    const auto fields = ReadJedecFields(dir.Write("u.jed", text), problem);
    ASSERT_TRUE(fields) << problem;
    // Three forms give the same kind of bit text: binary digits with blanks skipped, "A" followed
    // by characters of eight bits each, and "H" followed by hex digits. A bad digit gives no bits
    // at all, while a bare "U" gives empty bits.
    EXPECT_EQ(fields->signatureBits, c.bits);
    EXPECT_EQ(fields->fuseCount, 8u);
  }
  // SignatureBytes turns the bits back into the ten characters they came from and pads them with
  // zero bytes to fifteen.
  EXPECT_EQ(SignatureBytes(kSignature), std::string("B6001E7105") + std::string(5, '\0'));
}

}  // namespace
}  // namespace quorv
