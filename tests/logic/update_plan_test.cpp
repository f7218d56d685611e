// The update plan the dialog and quorvctl share.
#include "logic/update_plan.h"

#include <gtest/gtest.h>

namespace quorv {
namespace {

// A name alone lies in the images' directory; a hand-picked file stays as given.
std::filesystem::path Expected(const std::filesystem::path& dir, const std::string& name) {
  if (name.empty() || name.front() == '/') return name;
  return dir / name;
}

TEST(UpdatePlanTest, ChoosesFileVersionAndWhetherToProgram) {
  const std::filesystem::path dir = "/images";
  struct Case {
    const char* name;
    UpdatePlanInputs in;
    bool firmware;
    std::string firmwarePath;
    bool logic;
    std::string logicPath;
  };
  const Case cases[] = {
      {"both newer",
       {103, 103, "12345678", 105, 105, dir, {}, {}},
       true,
       "QVXPQ3FW.105",
       true,
       "COPJED20.105"},
      {"up to date",
       {105, 105, "12345678", 105, 105, dir, {}, {}},
       false,
       "QVXPQ3FW.105",
       false,
       "COPJED20.105"},
      {"the other logic",
       {105, 103, "123456789C", 105, 105, dir, {}, {}},
       false,
       "QVXPQ3FW.105",
       true,
       "COPJED21.105"},
      // No image is never "up to date": the run must say that it is missing.
      {"no image, probe erased", {0, 0, "12345678", 0, 0, dir, {}, {}}, true, "", true, ""},
      {"newest above 255: no path",
       {105, 105, "12345678", 300, 105, dir, {}, {}},
       true,
       "",
       false,
       "COPJED20.105"},
      {"files by hand",
       {105, 105, "12345678", 0, 0, dir, "/x/fw.105", "/x/logic.jed"},
       false,
       "/x/fw.105",
       true,
       "/x/logic.jed"},
      // ".256" names no version: such a file is always programmed.
      {"hand file without a version",
       {105, 105, "12345678", 0, 105, dir, "/x/fw.256", {}},
       true,
       "/x/fw.256",
       false,
       "COPJED20.105"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UpdatePlan plan = PlanUpdate(c.in);
    EXPECT_EQ(plan.firmware.program, c.firmware);
    EXPECT_EQ(plan.firmware.path, Expected(dir, c.firmwarePath));
    EXPECT_EQ(plan.logic.program, c.logic);
    EXPECT_EQ(plan.logic.path, Expected(dir, c.logicPath));
  }
}

}  // namespace
}  // namespace quorv
