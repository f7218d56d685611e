/*
 * Checks LoadFuseMap on files built by the fixture. Each accepted layout must yield exactly the
 * test fuse map. Each refused one must map through JedecErrorText to one of two messages. Whether
 * the error names a fuse row tells the two kinds apart: a file whose fuse list line is not found
 * names none, and a file whose fuse list breaks names the row. A missing file and an empty path
 * both end in the open-failure message.
 */
#include "logic/jedec.h"

#include <gtest/gtest.h>

#include "tests/logic/jedec_fixture.h"
#include "tests/support/temp_dir.h"
#include "ui/step_texts.h"

namespace quorv {
namespace {

// Shown when no fuse list line is found; a broken row gives the same text without the "Logic: "
// prefix.
constexpr const char* kNoFuseList = "Logic: Illegal JEDEC file format!";
constexpr const char* kBadRow = "Illegal JEDEC file format!";

// `from` must occur in the text: otherwise find gives npos and std::string::replace throws
// std::out_of_range.
std::string WithStar(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

TEST(LoadFuseMapTest, ReadsLayoutsThatGiveFourReadsPerRow) {
  // The last case puts a line starting "L00000", without the star, ahead of the real fuse list
  // line; the loader must pass over it and still read every row.
  const struct {
    const char* name;
    std::string contents;
  } cases[] = {
      {"60 fuses a line, trailing star", test::MakeJedec()},
      {"CRLF line ends", test::MakeJedec({.lineEnd = "\r\n"})},
      {"240 fuses a line: three full reads and the line end",
       test::MakeJedec({.fusesPerLine = 240})},
      {"120 fuses a line", test::MakeJedec({.fusesPerLine = 120})},
      {"fuse list line found after other fields",
       WithStar(test::MakeJedec(), "G0*\n", "G0*\nL00000 not the list line\nX0*\n")},
  };
  const FuseMap expected = test::TestFuseMap();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh directory, so no file is left over from the one before.
    test::TempDir dir;
    const ImageLoad<FuseMap> load = LoadFuseMap(dir.Write("COPJED20.109", c.contents));
    ASSERT_TRUE(load) << JedecErrorText(load.error);
    EXPECT_EQ(*load.image, expected);
  }
}

TEST(LoadFuseMapTest, RefusesOtherShapesWithTheRightMessage) {
  const std::string usual = test::MakeJedec();
  // A Ctrl-Z before everything, a blank before the star, or fuse data after L00000 on its line all
  // leave the fuse list unfound. Bad line widths, a comment, too few rows or an extra fuse are
  // found as broken rows.
  const struct {
    const char* name;
    std::string contents;
    const char* message;  // the box both front ends show for it
    bool rowNamed;        // the fuse list was found, and the row that broke it is named
  } cases[] = {
      {"fuse data after L00000 on its line", test::MakeJedec({.fuseListLine = "*L00000 0101"}),
       kNoFuseList, false},
      {"blank before the fuse list line", test::MakeJedec({.fuseListLine = " *L00000"}),
       kNoFuseList, false},
      {"no fuse list at all", "QP44*\nQF32160*\n", kNoFuseList, false},
      {"empty file", "", kNoFuseList, false},
      {"fuse list after a Ctrl-Z", "\x1A" + usual, kNoFuseList, false},
      {"80 fuses a line", test::MakeJedec({.fusesPerLine = 80}), kBadRow, true},
      {"comment inside the fuse list", test::MakeJedec({.commentBeforeRow = 7}), kBadRow, true},
      {"100 rows only", test::MakeJedec({.rows = 100}), kBadRow, true},
      {"241 fuses in a row", test::MakeJedec({.extraFuseInRow = 3}), kBadRow, true},
      {"241 fuses in the last row", test::MakeJedec({.extraFuseInRow = 133}), kBadRow, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const ImageLoad<FuseMap> load = LoadFuseMap(dir.Write("COPJED20.109", c.contents));
    ASSERT_FALSE(load);
    EXPECT_EQ(JedecErrorText(load.error), std::string(c.message));
    // fuseRow is set only for the cases whose fuse list line was found.
    EXPECT_EQ(load.error.fuseRow.has_value(), c.rowNamed);
  }
}

TEST(LoadFuseMapTest, MissingFile) {
  test::TempDir dir;
  // An empty path is refused in the same way as a file that does not exist.
  for (const std::filesystem::path& path : {dir.path() / "COPJED21.109", std::filesystem::path()}) {
    SCOPED_TRACE(path.string());
    const ImageLoad<FuseMap> load = LoadFuseMap(path);
    ASSERT_FALSE(load);
    EXPECT_EQ(JedecErrorText(load.error), std::string("Logic: Cannot open JEDEC file!"));
  }
}

}  // namespace
}  // namespace quorv
