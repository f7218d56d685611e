// LoadFuseMap on arbitrary files, as the update reads a logic image: a map
// only with 134 rows of 240 fuses, otherwise one of the two boxes for a file
// that opened.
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

  const quorv::ImageLoad<quorv::FuseMap> load = quorv::LoadFuseMap(path);
  if (load) {
    Check(load.image->size() == quorv::FUSE_ROW_COUNT, "map not sized to 134 rows");
    for (const std::string& row : *load.image) {
      Check(row.size() == quorv::FUSE_ROW_LENGTH, "a row of the wrong length accepted");
      Check(row.find_first_not_of("01") == std::string::npos, "a fuse other than 0/1");
    }
  } else {
    const std::string box = quorv::JedecErrorText(load.error);
    Check(box == "Logic: Illegal JEDEC file format!" || box == "Illegal JEDEC file format!",
          "unexpected box text for a file that opened");
  }
  return 0;
}
