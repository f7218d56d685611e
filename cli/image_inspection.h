// What an image file holds, read by the same rules as the update reads it,
// without a probe: for image-info and for checking images before an update
// changes anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorv::cli {

enum class ImageFormat { kSRecord, kJedec };

// [first, end) in the probe's address space.
struct AddressRange {
  std::uint64_t first;
  std::uint64_t end;
};

struct ImageReport {
  ImageFormat format = ImageFormat::kSRecord;
  std::uint64_t fileBytes = 0;
  std::uint64_t lines = 0;  // lines read, up to the first bad one

  // The verdict: `good` is false when the update would refuse the file.
  bool good = false;
  std::uint64_t badLine = 0;  // 1-based; 0 when the problem has no line
  std::string problem;        // why the file is bad

  // S-records.
  std::uint64_t dataRecords = 0;
  std::uint64_t otherRecords = 0;  // S0, S5, S7..S9 and data records without data
  std::uint64_t dataBytes = 0;
  std::vector<AddressRange> ranges;  // merged, ascending
  bool fitsFirmwareSectors = false;  // every programmed byte lies in
                                     // [FIRMWARE_AREA_FIRST, FIRMWARE_AREA_END)
  bool markerWordFree = false;       // no data byte lies in the marker word

  // JEDEC fuse maps.
  std::uint64_t fuseListLine = 0;  // line of "*L00000"
  std::uint64_t fuseRows = 0;      // rows read with exactly 240 fuses
};

// Tells the two formats apart by content: a file whose first non-blank
// character is 'S' is S-records; one that starts with STX or holds a "*L"
// field is a JEDEC file; anything else is read as S-records (and then names
// its first line as bad).
ImageFormat DetectImageFormat(const std::filesystem::path& path);

// Reads the S-record file as the firmware update does (pieces of at most 255
// characters, "\r\n" read as "\n", Ctrl-Z ending the file) and checks every
// piece with the update's own record parser. Streams: memory use does not
// grow with the file, only with the number of separate address ranges.
ImageReport InspectSRecordFile(const std::filesystem::path& path);

// Reads the JEDEC file as the logic update does: the line "*L00000", then
// 134 rows, each from four reads of at most 80 characters.
ImageReport InspectJedecFile(const std::filesystem::path& path);

ImageReport InspectImage(const std::filesystem::path& path);

}  // namespace quorv::cli
