/*
 * Inspects an image file without a probe. DetectImageFormat looks at the first 64 KiB to choose
 * JEDEC or S-record, and InspectImage hands the file to the matching inspector. The S-record path
 * walks the scanner's pieces, sums the data, builds address ranges and asks FirmwarePlacement
 * whether each record fits. The JEDEC path reuses LoadFuseMap, then reads the file again for the
 * QF and C fields. Both fill one ImageReport, and every problem passes through AddProblemLazily,
 * so that the first one sets the verdict and each line counts once.
 */
#include "cli/image_inspection.h"

#include <algorithm>
#include <cstdio>

#include "firmware/firmware_image.h"
#include "firmware/flash_map.h"
#include "firmware/image_file.h"
#include "firmware/text_reader.h"
#include "logic/jedec.h"
#include "logic/jedec_writer.h"

namespace quorv::cli {
namespace {

constexpr std::size_t kDetectBytes = std::size_t{64} * 1024;

void AddRange(std::vector<AddressRange>& ranges, std::uint64_t first, std::uint64_t end) {
  // Images list their records in address order: extend the last range when it touches.
  if (!ranges.empty() && ranges.back().end == first) {
    ranges.back().end = end;
  } else {
    ranges.push_back({first, end});
  }
}

void MergeRanges(std::vector<AddressRange>& ranges) {
  // Sorts the ranges by start, then joins those that overlap or touch: [0,10) and [5,20) become
  // [0,20), and [0,10) and [10,12) become [0,12).
  std::sort(ranges.begin(), ranges.end(),
            [](const AddressRange& a, const AddressRange& b) { return a.first < b.first; });
  std::vector<AddressRange> merged;
  for (const AddressRange& range : ranges) {
    if (!merged.empty() && range.first <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, range.end);
    } else {
      merged.push_back(range);
    }
  }
  ranges.swap(merged);
}

ImageReport Unreadable(ImageFormat format, const ImageError& error) {
  ImageReport report;
  report.format = format;
  report.problem = "cannot open the file: " + error.reason;
  report.problems.push_back({0, report.problem});
  report.problemCount = 1;
  return report;
}

// Notes a problem: the first one is the verdict's; one per line is kept.
// `reason` gives the words, asked for only when they are kept.
template <typename Reason>
void AddProblemLazily(ImageReport& report, std::uint64_t line, const Reason& reason) {
  if (report.problemCount != 0 && line != 0 && report.lastProblemLine == line) return;
  report.lastProblemLine = line;
  ++report.problemCount;
  // Beyond kProblemsKept problems only the count grows, and reason() is never called.
  if (report.problems.size() >= kProblemsKept) return;
  report.problems.push_back({line, reason()});
  // The first counted problem becomes the report's verdict line and text.
  if (report.problemCount == 1) {
    report.badLine = line;
    report.problem = report.problems.back().reason;
  }
}

void AddProblem(ImageReport& report, std::uint64_t line, const std::string& reason) {
  AddProblemLazily(report, line, [&reason] { return reason; });
}

// The QF (fuse count) and C (fuse checksum) fields, which the update does not
// read: a mismatch with the fuse list is worth a warning, not a refusal.
void CheckJedecFields(const std::filesystem::path& path, const FuseMap& map,
                      std::vector<std::string>& warnings) {
  TextPieceReader reader(kJedecPieceChars);
  if (!reader.Open(path)) return;
  std::optional<unsigned long> fuseCount;
  std::optional<unsigned> checksum;
  std::string field;  // the field being read, from its first non-blank character
  std::string piece;
  auto finish = [&] {
    // "QF" followed only by digits, at most nine of them, reads as the fuse count: "QF1024" gives
    // 1024.
    if (field.size() > 2 && field.compare(0, 2, "QF") == 0 &&
        field.find_first_not_of("0123456789", 2) == std::string::npos && field.size() < 12) {
      fuseCount = std::stoul(field.substr(2));
    } else if (field.size() == 5 && field[0] == 'C' &&
               field.find_first_not_of("0123456789ABCDEFabcdef", 1) == std::string::npos) {
      checksum = static_cast<unsigned>(std::stoul(field.substr(1), nullptr, 16));
    }
    field.clear();
  };
  while (reader.Next(piece)) {
    for (char c : piece) {
      // A "*" ends the field whatever has been read, so a field split across pieces is still
      // joined.
      if (c == '*') {
        finish();
      } else if (field.empty() &&
                 (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\x02')) {
        continue;
      } else if (field.size() < 16) {
        // Line ends inside a field are dropped, so a field may span lines.
        if (c != '\r' && c != '\n') field += c;
      }
    }
  }
  const unsigned long fuses = FUSE_ROW_COUNT * FUSE_ROW_LENGTH;
  // A missing field or a differing one gives a warning, while the load itself stays good.
  if (!fuseCount) {
    warnings.push_back("no QF field (fuse count)");
  } else if (*fuseCount != fuses) {
    warnings.push_back("the QF field counts " + std::to_string(*fuseCount) +
                       " fuses; the fuse list has " + std::to_string(fuses));
  }
  char text[64];
  const unsigned computed = FuseChecksum(map);
  if (!checksum) {
    warnings.push_back("no C field (fuse checksum)");
  } else if (*checksum != computed) {
    std::snprintf(text, sizeof text, "fuse checksum C%04X in the file; the fuses give C%04X",
                  *checksum, computed);
    warnings.push_back(text);
  }
}

}  // namespace

ImageFormat DetectImageFormat(const std::filesystem::path& path) {
  // Only a regular file is looked into; anything else is refused by the reader.
  OpenedImageFile opened = OpenImageFile(path);
  // A file that cannot be opened is treated as S-record, and that inspector then reports why it
  // cannot be opened.
  if (opened.file == nullptr) return ImageFormat::kSRecord;
  std::string head(kDetectBytes, '\0');
  // A file shorter than 64 KiB shrinks head to the bytes actually read.
  head.resize(std::fread(head.data(), 1, head.size(), opened.file));
  std::fclose(opened.file);

  const std::size_t first = head.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return ImageFormat::kSRecord;
  // An S-record file begins with "S". A JEDEC file begins with STX, or has an L field after a "*"
  // within the bytes read.
  if (head[first] == 'S' || head[first] == 's') return ImageFormat::kSRecord;
  if (head[first] == '\x02' || head.find("*L") != std::string::npos) {
    return ImageFormat::kJedec;
  }
  // Anything else, including blank text, falls back to S-record.
  return ImageFormat::kSRecord;
}

ImageReport InspectSRecordFile(const std::filesystem::path& path) {
  SRecordScanner scanner;
  ImageError error;
  if (!scanner.Open(path, error)) return Unreadable(ImageFormat::kSRecord, error);

  ImageReport report;
  report.format = ImageFormat::kSRecord;
  report.opened = true;
  report.fileBytes = scanner.Length();
  // The update refuses such a file unread, and so its verdict does here.
  if (auto tooLarge = FirmwareFileSizeProblem(report.fileBytes)) {
    AddProblem(report, 0, *tooLarge);
    return report;
  }
  // These start true, and each kind of placement problem clears its own flag.
  report.fitsFirmwareSectors = report.markerWordFree = report.noOverlap = true;
  FirmwarePlacement placement;
  SRecordScanner::Piece piece;
  while (scanner.Next(piece)) {
    if (piece.result < 0) {
      // A parse error is counted, but the walk goes on so that later problems are listed too.
      AddProblemLazily(report, piece.line, [&scanner] { return scanner.Problem(); });
      continue;
    }
    if (piece.result == 0) {
      ++report.otherRecords;
      continue;
    }
    ++report.dataRecords;
    report.dataBytes += static_cast<std::uint64_t>(piece.result);
    const std::uint64_t first = piece.address;
    AddRange(report.ranges, first, first + static_cast<std::uint64_t>(piece.result));
    const auto verdict = placement.Place(piece.address, static_cast<std::size_t>(piece.result));
    switch (verdict.problem) {
      case FirmwarePlacement::Problem::kNone:
        // A record placed without problem skips the problem note below.
        continue;
      case FirmwarePlacement::Problem::kOutside:
        report.fitsFirmwareSectors = false;
        break;
      case FirmwarePlacement::Problem::kMarkerWord:
        report.markerWordFree = false;
        break;
      case FirmwarePlacement::Problem::kOverlap:
        report.noOverlap = false;
        break;
    }
    AddProblemLazily(report, piece.line, [&verdict] { return FirmwarePlacement::Reason(verdict); });
  }
  report.lines = scanner.LinesRead();
  MergeRanges(report.ranges);
  // A read error is charged to the last line read.
  if (scanner.ReadFailed()) AddProblem(report, report.lines, "read error");
  // A file without data records fails even when every line parsed.
  if (report.dataRecords == 0) {
    report.fitsFirmwareSectors = false;
    AddProblem(report, 0, "no data record");
  }
  report.good = report.problemCount == 0;
  return report;
}

ImageReport InspectJedecFile(const std::filesystem::path& path) {
  FuseMapLayout layout;
  const ImageLoad<FuseMap> load = LoadFuseMap(path, &layout);
  // Only a file that cannot be opened is unreadable; other load errors still report the layout
  // read so far.
  if (!load && load.error.kind == ImageError::Kind::kUnopened) {
    return Unreadable(ImageFormat::kJedec, load.error);
  }
  ImageReport report;
  report.format = ImageFormat::kJedec;
  report.opened = true;
  report.fileBytes = layout.fileBytes;
  report.lines = layout.linesRead;
  report.fuseListLine = layout.fuseListLine;
  report.fuseRows = layout.rowsRead;
  if (!load) AddProblem(report, load.error.line, load.error.reason);
  report.good = load.image.has_value();
  // The QF and C checks run only on a file that loaded, because the checksum is computed from its
  // fuses.
  if (load) CheckJedecFields(path, *load.image, report.warnings);
  return report;
}

ImageReport InspectImage(const std::filesystem::path& path) {
  return DetectImageFormat(path) == ImageFormat::kJedec ? InspectJedecFile(path)
                                                        : InspectSRecordFile(path);
}

}  // namespace quorv::cli
