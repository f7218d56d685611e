// LoadFirmwareImage on arbitrary files: an accepted image keeps every data
// byte inside the firmware sectors, outside the marker word and nowhere
// twice, with its records in file order; a refused one names a line within
// the file and a reason. LoadFuseMap on the same bytes: 134 rows of 240 fuses
// or an error with a reason.
#include <cstdint>
#include <set>
#include <string>

#include "firmware/firmware_image.h"
#include "firmware/flash_map.h"
#include "fuzz/fuzz_support.h"
#include "logic/jedec.h"

namespace {

using quorv::fuzz::Check;

void CheckFirmware(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  const auto load = quorv::LoadFirmwareImage(path);
  std::uint64_t lines = 1;
  for (std::size_t i = 0; i < size; ++i) lines += data[i] == '\n';
  if (!load) {
    Check(load.error.kind == quorv::ImageError::Kind::kContent, "a regular file not opened");
    Check(!load.error.reason.empty(), "a refusal without a reason");
    Check(load.error.line <= lines, "a refusal names a line past the end");
    return;
  }
  const quorv::FirmwareImage& image = *load.image;
  Check(image.fileBytes == size, "file length differs");
  Check(image.dataRecords > 0, "an image without data accepted");
  std::set<std::uint32_t> seen;
  std::uint64_t lastEnd = 0;
  std::size_t bytes = 0;
  for (const quorv::FirmwareRecord& record : image.records) {
    Check(record.fileEnd >= lastEnd && record.fileEnd <= size, "records out of file order");
    lastEnd = record.fileEnd;
    bytes += record.length;
    for (std::uint32_t i = 0; i < record.length; ++i) {
      const std::uint32_t a = record.address + i;
      Check(a >= quorv::kFirmwareAreaFirst + 4 && a < quorv::kFirmwareAreaEnd,
            "a byte outside the firmware sectors or in the marker word");
      Check(seen.insert(a).second, "a byte given twice");
    }
    Check(record.address + ((record.length + 3u) & ~3u) <= quorv::kFirmwareAreaEnd,
          "padding past the last sector");
  }
  Check(bytes == image.bytes.size(), "data bytes do not add up");
}

void CheckFuseMap(const std::filesystem::path& path) {
  const auto load = quorv::LoadFuseMap(path);
  if (!load) {
    Check(!load.error.reason.empty(), "a refusal without a reason");
    return;
  }
  Check(load.image->size() == quorv::FUSE_ROW_COUNT, "not 134 rows");
  for (const std::string& row : *load.image) {
    Check(row.size() == quorv::FUSE_ROW_LENGTH, "a row of the wrong length accepted");
    Check(row.find_first_not_of("01") == std::string::npos, "a fuse other than 0/1");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static quorv::fuzz::ScratchFile file("image");
  const auto& path = file.Write(data, size);
  CheckFirmware(path, data, size);
  CheckFuseMap(path);
  return 0;
}
