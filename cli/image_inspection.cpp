#include "cli/image_inspection.h"

#include <algorithm>
#include <cstdio>

#include "firmware/flash_map.h"
#include "firmware/firmware_image.h"
#include "firmware/image_file.h"
#include "logic/jedec.h"

namespace quorv::cli {
namespace {

constexpr std::size_t kDetectBytes = 64 * 1024;

void AddRange(std::vector<AddressRange>& ranges, std::uint64_t first, std::uint64_t end) {
  // Images list their records in address order: extend the last range when it touches.
  if (!ranges.empty() && ranges.back().end == first) {
    ranges.back().end = end;
  } else {
    ranges.push_back({first, end});
  }
}

void MergeRanges(std::vector<AddressRange>& ranges) {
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
void AddProblem(ImageReport& report, std::uint64_t line, std::string reason) {
  if (report.problemCount != 0 && line != 0 && report.lastProblemLine == line) return;
  report.lastProblemLine = line;
  ++report.problemCount;
  if (report.problemCount == 1) {
    report.badLine = line;
    report.problem = reason;
  }
  if (report.problems.size() < kProblemsKept) report.problems.push_back({line, std::move(reason)});
}

}  // namespace

ImageFormat DetectImageFormat(const std::filesystem::path& path) {
  // Only a regular file is looked into; anything else is refused by the reader.
  OpenedImageFile opened = OpenImageFile(path);
  if (opened.file == nullptr) return ImageFormat::kSRecord;
  std::string head(kDetectBytes, '\0');
  head.resize(std::fread(head.data(), 1, head.size(), opened.file));
  std::fclose(opened.file);

  const std::size_t first = head.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return ImageFormat::kSRecord;
  if (head[first] == 'S' || head[first] == 's') return ImageFormat::kSRecord;
  if (head[first] == '\x02' || head.find("*L") != std::string::npos) {
    return ImageFormat::kJedec;
  }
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
  report.fitsFirmwareSectors = report.markerWordFree = report.noOverlap = true;
  FirmwarePlacement placement;
  SRecordScanner::Piece piece;
  while (scanner.Next(piece)) {
    if (piece.result < 0) {
      AddProblem(report, piece.line, piece.problem);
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
      case FirmwarePlacement::Problem::kNone: continue;
      case FirmwarePlacement::Problem::kOutside: report.fitsFirmwareSectors = false; break;
      case FirmwarePlacement::Problem::kMarkerWord: report.markerWordFree = false; break;
      case FirmwarePlacement::Problem::kOverlap: report.noOverlap = false; break;
    }
    AddProblem(report, piece.line, verdict.reason);
  }
  report.lines = scanner.LinesRead();
  MergeRanges(report.ranges);
  if (scanner.ReadFailed()) AddProblem(report, report.lines, "read error");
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
  return report;
}

ImageReport InspectImage(const std::filesystem::path& path) {
  return DetectImageFormat(path) == ImageFormat::kJedec ? InspectJedecFile(path)
                                                        : InspectSRecordFile(path);
}

}  // namespace quorv::cli
