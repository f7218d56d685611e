// Images are found beside the running executable, as Windows names it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "firmware/image_catalogue.h"

namespace quorv {
namespace {

TEST(Win32ProgramDirectory, ImagesBesideTheExecutableAreFound) {
  const std::filesystem::path dir = ProgramDirectory();
  ASSERT_FALSE(dir.empty());
  // A base name of its own, in lower case: Windows compares names without regard to case.
  const std::filesystem::path image = dir / "qvwintst.123";
  std::ofstream(image) << "S9030000FC\n";
  const std::uint16_t found = FindNewestVersion("QVWINTST");
  const std::filesystem::path built = MakeImagePath("QVWINTST", 123);
  std::filesystem::remove(image);

  EXPECT_EQ(found, 123);
  EXPECT_TRUE(std::filesystem::equivalent(built.parent_path(), dir));
  EXPECT_EQ(built.filename(), "QVWINTST.123");
}

}  // namespace
}  // namespace quorv
