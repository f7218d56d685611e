#include "link/status.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

#include "status_header_text.h"

namespace quorv {
namespace {

// Every code link/status.h declares, by name, read from the header's text:
// a code added there is checked here without anyone listing it.
std::map<std::string, StatusCode> DeclaredCodes() {
  static const std::regex kDeclaration(R"(inline constexpr StatusCode (k\w+) = (-?[0-9]+);)");
  std::map<std::string, StatusCode> codes;
  const std::string text(test::kStatusHeaderText);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kDeclaration);
       it != std::sregex_iterator(); ++it) {
    codes[(*it)[1].str()] = static_cast<StatusCode>(std::stoi((*it)[2].str()));
  }
  return codes;
}

TEST(Status, EveryDeclaredCodeHasItsOwnNameAndAMeaning) {
  const auto codes = DeclaredCodes();
  // The reading itself: the first and last codes of the header are among them.
  ASSERT_EQ(codes.count("kOk"), 1U);
  ASSERT_EQ(codes.count("kStopped"), 1U);
  EXPECT_EQ(codes.at("kOk"), kOk);
  EXPECT_EQ(codes.at("kStopped"), kStopped);

  std::set<std::string_view> names;
  std::set<StatusCode> values;
  for (const auto& [identifier, code] : codes) {
    SCOPED_TRACE(identifier);
    EXPECT_TRUE(values.insert(code).second) << "value used twice: " << code;
    EXPECT_NE(StatusName(code), "unknown-status");
    EXPECT_NE(StatusMeaning(code), "unknown status code");
    EXPECT_FALSE(StatusMeaning(code).empty());
    EXPECT_TRUE(names.insert(StatusName(code)).second) << "duplicate name " << StatusName(code);
  }
  EXPECT_EQ(StatusName(-2000), "unknown-status");
  EXPECT_EQ(StatusMeaning(12), "unknown status code");
}

}  // namespace
}  // namespace quorv
