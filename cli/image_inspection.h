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
  bool opened = false;        // false: `problem` says why the file could not be read
  std::uint64_t badLine = 0;  // 1-based; 0 when the problem has no line
  std::string problem;        // why the file is bad: the first problem
  // Every problem found, one per line, up to kProblemsKept; problemCount counts all.
  struct LineProblem {
    std::uint64_t line;
    std::string reason;
  };
  std::vector<LineProblem> problems;
  std::uint64_t problemCount = 0;
  std::uint64_t lastProblemLine = 0;  // while reading: one problem per line
  std::vector<std::string> warnings;  // things the update does not check

  // S-records.
  std::uint64_t dataRecords = 0;
  std::uint64_t otherRecords = 0;  // S0, S5, S7..S9 and data records without data
  std::uint64_t dataBytes = 0;
  std::vector<AddressRange> ranges;  // merged, ascending
  bool fitsFirmwareSectors = false;  // every programmed byte lies in
                                     // [kFirmwareAreaFirst, kFirmwareAreaEnd)
  bool markerWordFree = false;       // no data byte lies in the marker word
  bool noOverlap = false;            // no byte is given by two records

  // JEDEC fuse maps.
  std::uint64_t fuseListLine = 0;  // line of "*L00000"
  std::uint64_t fuseRows = 0;      // rows read with exactly 240 fuses
};

// Tells the two formats apart by content: a file whose first non-blank
// character is 'S' is S-records; one that starts with STX or holds a "*L"
// field is a JEDEC file; anything else is read as S-records (and then names
// its first line as bad).
ImageFormat DetectImageFormat(const std::filesystem::path& path);

inline constexpr std::size_t kProblemsKept = 100;

// Reads the S-record file with the update's own scanner, record parser and
// placement rules, but on to the end, noting every problem's line; a file the
// update refuses unread for its size is not read either. Streams:
// memory use does not grow with the file, only with the number of separate
// address ranges.
ImageReport InspectSRecordFile(const std::filesystem::path& path);

// Reads the JEDEC file with the logic update's reader; also checks the
// fuse checksum and the QF fuse count, which the update does not, and
// reports a mismatch as a warning.
ImageReport InspectJedecFile(const std::filesystem::path& path);

ImageReport InspectImage(const std::filesystem::path& path);

}  // namespace quorv::cli
