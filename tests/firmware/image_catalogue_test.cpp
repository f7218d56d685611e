/*
 * Checks how firmware image files are found and named on disk. FindNewestVersion returns the
 * largest number among directory entries named exactly as the base, a dot and three digits, or 0
 * when there is none. The overloads that take no directory work from ProgramDirectory, the
 * executable's folder, and never from the working directory. ResolveImageDirectory uses a named
 * directory if one is given. Otherwise it uses the program directory if that holds an image, then
 * the installed image folder, then the program directory again. MakeImagePath builds a name only
 * for versions 1 to 255.
 */
#include "firmware/image_catalogue.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/temp_dir.h"

namespace quorv {
namespace {

// One scan: the files and subdirectories to create in a fresh directory, and the version
// FindNewestVersion must return for the base.
struct NewestCase {
  const char* name;
  std::string_view base;
  std::vector<std::string> files;
  std::vector<std::string> directories;
  // 0 means no entry matched, so a lone ".000" cannot be told apart from no image at all.
  std::uint16_t expected;
};

// The scan accepts versions above 255, such as 300, although MakeImagePath refuses them. A
// directory entry counts as a match. Case follows the platform's file names.
TEST(FindNewestVersionTest, LargestThreeDigitExtensionOfTheBaseName) {
  const NewestCase cases[] = {
      {"newest of several", "QVXPQ3FW", {"QVXPQ3FW.099", "QVXPQ3FW.103", "QVXPQ3FW.105"}, {}, 105},
      {"no file at all", "QVXPQ3FW", {}, {}, 0},
      {"only .000 counts as none", "QVXPQ3FW", {"QVXPQ3FW.000"}, {}, 0},
      {"letters, two digits, no extension",
       "QVXPQ3FW",
       {"QVXPQ3FW.1a5", "QVXPQ3FW.10", "QVXPQ3FW"},
       {},
       0},
      {"longer extension or name never match",
       "QVXPQ3FW",
       {"QVXPQ3FW.1055", "QVXPQ3FW.105.bak", "XQVXPQ3FW.200", "QVXPQ3F.200", "QVXPQ3FW_200"},
       {},
       0},
      {"odd names beside a real one", "QVXPQ3FW", {"QVXPQ3FW.1a5", "QVXPQ3FW.042"}, {}, 42},
      {"above 255 still counts", "QVXPQ3FW", {"QVXPQ3FW.300", "QVXPQ3FW.105"}, {}, 300},
      {"a directory entry counts", "COPJED20", {"COPJED20.101"}, {"COPJED20.110"}, 110},
      {"other logic base not counted", "COPJED20", {"COPJED21.105"}, {}, 0},
      {"other images do not interfere",
       "COPJED20",
       {"QVXPQ3FW.200", "COPJED21.150", "COPJED20.109"},
       {},
       109},
#ifdef _WIN32
      {"case is ignored like the platform does", "QVXPQ3FW", {"qvxpq3fw.150"}, {}, 150},
#else
      {"case matters like the platform says", "QVXPQ3FW", {"qvxpq3fw.150"}, {}, 0},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so entries from one case never reach the next.
    test::TempDir dir;
    // Every file gets the same content; the directory case shows that the name alone decides.
    for (const auto& f : c.files) dir.Write(f, "S9030000FC\n");
    for (const auto& d : c.directories) std::filesystem::create_directory(dir.path() / d);
    EXPECT_EQ(FindNewestVersion(c.base, dir.path()), c.expected);
  }
}

// Both a folder that does not exist and an empty path give 0 rather than an error.
TEST(FindNewestVersionTest, MissingDirectoryHoldsNothing) {
  test::TempDir dir;
  EXPECT_EQ(FindNewestVersion("QVXPQ3FW", dir.path() / "gone"), 0);
  EXPECT_EQ(FindNewestVersion("QVXPQ3FW", std::filesystem::path()), 0);
}

TEST(ProgramDirectoryTest, IsTheExecutablesDirectoryNotTheWorkingDirectory) {
  test::TempDir cwd;
  cwd.Write("QVCWDTST.123", "");
  // The working directory is put back before any ASSERT below. An early return would otherwise
  // leave the process inside `cwd`, which is removed when the test ends.
  auto before = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path());
  std::filesystem::path program = ProgramDirectory();
  // Searches the program directory, so the QVCWDTST.123 written into the working directory must
  // not be found.
  std::uint16_t found = FindNewestVersion("QVCWDTST");
  std::filesystem::path imagePath = MakeImagePath("QVCWDTST", 123);
  std::filesystem::current_path(before);

  ASSERT_FALSE(program.empty());
  EXPECT_TRUE(program.is_absolute());
  EXPECT_TRUE(std::filesystem::is_directory(program));
  // Both sides are made canonical so a temporary folder reached through a symbolic link still
  // compares as itself.
  EXPECT_NE(std::filesystem::weakly_canonical(program),
            std::filesystem::weakly_canonical(cwd.path()));
  EXPECT_EQ(found, 0) << "an image in the working directory must not be found";
  EXPECT_EQ(imagePath, program / "QVCWDTST.123");
}

// An installed tree: PREFIX/bin holds the programs, PREFIX/share/quorvaccess/
// images the images; the tree may have been moved anywhere.
TEST(ResolveImageDirectoryTest, ProgramDirectoryThenInstalledFolderUnlessOneIsNamed) {
  // Paths are relative to a fresh PREFIX. Both bin and the installed image folder always exist, so
  // only the files decide the choice.
  const struct {
    const char* name;
    std::vector<std::string> files;  // relative to PREFIX
    const char* named;               // relative to PREFIX; empty: none named
    const char* expected;            // relative to PREFIX
  } cases[] = {
      {"beside the program",
       {"bin/QVXPQ3FW.105", "share/quorvaccess/images/QVXPQ3FW.106"},
       "",
       "bin"},
      {"installed folder",
       {"share/quorvaccess/images/COPJED20.105"},
       "",
       "share/quorvaccess/images"},
      {"only the other logic base",
       {"share/quorvaccess/images/COPJED21.105"},
       "",
       "share/quorvaccess/images"},
      {"a file that is no image does not count",
       {"bin/QVXPQ3FW.10", "share/quorvaccess/images/QVXPQ3FW.105"},
       "",
       "share/quorvaccess/images"},
      {"none anywhere: the program's directory", {}, "", "bin"},
      {"named directory wins", {"bin/QVXPQ3FW.105"}, "mine", "mine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir prefix;
    std::filesystem::create_directories(prefix.path() / "bin");
    std::filesystem::create_directories(prefix.path() / "share/quorvaccess/images");
    for (const std::string& file : c.files) prefix.Write(file, "");
    // An empty `named` becomes an empty path, which ResolveImageDirectory takes as no directory
    // named.
    const std::filesystem::path named =
        *c.named ? prefix.path() / c.named : std::filesystem::path();
    // The second argument stands in for the program directory, so a moved tree is resolved from
    // where its bin folder lies.
    EXPECT_EQ(ResolveImageDirectory(named, prefix.path() / "bin"), prefix.path() / c.expected);
  }
}

TEST(MakeImagePathTest, ThreeDigitsForVersionsOneTo255) {
  // The folder is never created; MakeImagePath only builds a path.
  const std::filesystem::path dir = "/opt/quorv";
  const struct {
    std::uint16_t version;
    const char* expected;  // empty: no path
  } cases[] = {
      {7, "QVXPQ3FW.007"},
      {105, "QVXPQ3FW.105"},
      {255, "QVXPQ3FW.255"},
      {1, "QVXPQ3FW.001"},
      {0, ""},
      {256, ""},
      {999, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    std::filesystem::path path = MakeImagePath("QVXPQ3FW", c.version, dir);
    // An empty expectation marks an out-of-range version such as 0, 256 or 999, which must give an
    // empty path and not a wrapped or truncated name.
    if (*c.expected == '\0') {
      EXPECT_TRUE(path.empty());
    } else {
      EXPECT_EQ(path, dir / c.expected);
    }
  }
}

}  // namespace
}  // namespace quorv
