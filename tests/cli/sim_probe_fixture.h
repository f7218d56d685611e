// A simulated probe for quorvctl's end-to-end tests: it starts from a given
// state, and what the tool left in its flash and EPLD is read back from the
// state file it saves when stopped.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "firmware/firmware_image.h"
#include "logic/epld_steps.h"
#include "logic/jedec.h"
#include "logic/update_rules.h"
#include "sim/sim_state.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/updated_flash.h"

namespace quorv::test {

using Args = std::vector<std::string>;

// The sample images lie beside the programs.
inline std::string ImagesDir() {
  return CtlPath().parent_path().string();
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string Describe(const CliResult& r) {
  return "exit " + std::to_string(r.exit) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

inline nlohmann::json PortOf(const CliResult& r) {
  const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << r.out;
  if (doc.is_discarded() || doc["ports"].size() != 1) return nlohmann::json::object();
  return doc["ports"][0];
}

// A simulated probe whose state file is written when it stops, for checking
// what the tool left in its flash and EPLD. (Saving after every command would
// make a firmware update many times slower.)
class Probe {
 public:
  // A probe as the simulator makes a new one.
  explicit Probe(Args extra = {})
      : sim_(WithState(std::move(extra), (dir_.path() / "state.json").string())) {}
  // A probe that starts with `initial` in its flash and EPLD.
  explicit Probe(const SimState& initial, Args extra = {})
      : sim_(WithState(std::move(extra), Saved(dir_, initial))) {}

  bool ok() const { return sim_.ok(); }
  std::string error() const { return sim_.error(); }
  const std::string& port() const { return sim_.devicePath(); }

  // Stops the simulator and loads what it saved.
  SimState StopAndLoadState() {
    EXPECT_EQ(sim_.Stop(), 0);
    SimState state;
    EXPECT_EQ(LoadSimState(dir_.path() / "state.json", state), "");
    return state;
  }

 private:
  static std::string Saved(const TempDir& dir, const SimState& state) {
    const auto path = dir.path() / "state.json";
    EXPECT_EQ(SaveSimState(state, path), "");
    return path.string();
  }

  static Args WithState(Args extra, const std::string& path) {
    Args args{"--listen-speed", "115200", "--state", path};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  TempDir dir_;
  SimProcess sim_;
};

// A probe updated with the sample images (firmware and logic 1.05); with
// `foreignBytes`, a few more bytes in the last firmware sector that no image
// of ours holds (as a probe may carry data an update left there).
inline SimState UpdatedProbe(bool foreignBytes = true) {
  const ImageLoad<FirmwareImage> firmware = LoadFirmwareImage(ImagesDir() + "/QVXPQ3FW.105");
  const ImageLoad<FuseMap> logic = LoadFuseMap(ImagesDir() + "/COPJED20.105");
  EXPECT_TRUE(firmware && logic);
  SimState state;
  if (!firmware || !logic) return state;
  state.flash = UpdatedFlash(*firmware.image);
  for (std::uint32_t a = 0x10C0100; foreignBytes && a < 0x10C0180; ++a) {
    state.flash.Set(a, a & 0x7F);
  }
  for (std::size_t r = 0; r < FUSE_ROW_COUNT; ++r) state.epld.ProgramRow(r, (*logic.image)[r]);
  state.epld.ProgramUes(BytesToBitText(MakeUesText(105)));
  return state;
}

}  // namespace quorv::test
