#include "netsetup/dotted_quad.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quorv {
namespace {

TEST(ParseDottedQuad, AcceptsFourPartsOfUpToThreeDigits) {
  const struct {
    std::string text;
    std::uint32_t value;
  } cases[] = {
      {"192.168.1.10", 0xC0A8010A},
      {"0.0.0.0", 0},
      {"001.002.003.004", 0x01020304},
      {"10.0.0.255", 0x0A0000FF},
      {"255.255.255.254", 0xFFFFFFFE},
      // Empty parts count as 0.
      {"1.2.3.", 0x01020300},
      {"...", 0},
      {"1..2.3", 0x01000203},
      {".1.2.3", 0x00010203},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDottedQuad(c.text), static_cast<std::int32_t>(c.value));
  }
}

TEST(ParseDottedQuad, HighAddressesAreNegativeButNotRefused) {
  const std::int32_t value = ParseDottedQuad("128.0.0.0");
  EXPECT_LT(value, 0);
  EXPECT_NE(value, -1);
  EXPECT_EQ(static_cast<std::uint32_t>(value), 0x80000000u);
}

TEST(ParseDottedQuad, RefusesWithMinusOne) {
  const std::string cases[] = {
      "",
      "1.2.3",
      "1.2.3.4.5",
      "1.2.3.4.",
      "1.2.3.256",
      "256.1.1.1",
      "1234.1.1.1",
      "1.2.3.0004",
      "1.2.3.4 ",
      " 1.2.3.4",
      "+1.2.3.4",
      "-1.2.3.4",
      "1.2.3.4x",
      "1,2,3,4",
      "....",
      std::string("1.2.3.4\0", 8),  // a text stops at its length, not at a zero
      // The all-ones address has the value -1 and so reads as refused.
      "255.255.255.255",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseDottedQuad(text), -1);
  }
}

// What is shown for a text is what the probe gets for it.
TEST(FormatDottedQuad, SpellsTheParsedValuePlainly) {
  const struct {
    std::string text;
    const char* shown;
  } cases[] = {
      {"1..2.3", "1.0.2.3"},
      {"...", "0.0.0.0"},
      {"010.001.002.003", "10.1.2.3"},
      {"192.168.1.10", "192.168.1.10"},
      {"128.0.0.0", "128.0.0.0"},
      {"255.255.255.254", "255.255.255.254"},
      {"255.255.255.255", "255.255.255.255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatDottedQuad(ParseDottedQuad(c.text)), c.shown);
  }
}

}  // namespace
}  // namespace quorv
