// ReadJedecFile on arbitrary files: true only with 134 rows of 240 fuses,
// false with exactly one of its three boxes, the wait cursor always balanced.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "logic/jedec.h"
#include "ui/step_texts.h"

namespace {
using quorv::fuzz::Check;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static quorv::fuzz::ScratchFile file("logic.jed");
  const auto& path = file.Write(data, size);

  quorv::fuzz::CountingUi ui;
  quorv::FuseMap map{"left over from an earlier read"};
  const bool read = quorv::ReadJedecFile(path, map, ui);

  Check(ui.waitDepth == 0, "wait cursor left on");
  Check(ui.status == "Logic: Reading JEDEC File ...", "status line not left at the reading text");
  Check(map.size() == quorv::FUSE_ROW_COUNT, "map not sized to 134 rows");
  if (read) {
    Check(ui.boxes.empty(), "a box on success");
    for (const std::string& row : map) {
      Check(row.size() == quorv::FUSE_ROW_LENGTH, "a row of the wrong length accepted");
      Check(row.find_first_not_of("01") == std::string::npos, "a fuse other than 0/1");
    }
  } else {
    Check(ui.boxes.size() == 1, "not exactly one box on failure");
    Check(ui.boxes[0] == "Logic: Illegal JEDEC file format!" ||
              ui.boxes[0] == "Illegal JEDEC file format!",
          "unexpected box text for a file that opened");
  }
  return 0;
}
