#include "cli/image_inspection.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "firmware/flash_map.h"
#include "firmware/srecord.h"
#include "firmware/text_reader.h"
#include "logic/jedec.h"

namespace quorv::cli {
namespace {

constexpr std::size_t kDetectBytes = 64 * 1024;
constexpr int kJedecReadsPerRow = 4;

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Why the record parser refused a piece, in words. The verdict itself is the parser's.
std::string DiagnoseSRecord(std::string_view piece, std::size_t maxChars) {
  if (piece.empty() || piece == "\n") return "blank line";
  const bool hasLineEnd = piece.back() == '\n';
  if (!hasLineEnd && piece.size() == maxChars) {
    return "line longer than " + std::to_string(maxChars) + " characters";
  }
  if (!hasLineEnd) return "no line end before the end of the file";
  const std::size_t p = piece.find_first_of("Ss");
  if (p == std::string_view::npos) return "not an S-record (no 'S')";
  if (piece.size() - p < 4) return "record too short";
  if (!IsHexDigit(piece[p + 2]) || !IsHexDigit(piece[p + 3])) return "count is not hexadecimal";
  const std::size_t count = std::stoul(std::string(piece.substr(p + 2, 2)), nullptr, 16);
  if (piece.size() - p != 5 + 2 * count) {
    return "length does not match the count of " + std::to_string(count) + " bytes";
  }
  for (std::size_t i = p + 4; i + 1 < piece.size(); ++i) {
    if (!IsHexDigit(piece[i])) return "not a hexadecimal digit in column " + std::to_string(i + 1);
  }
  const std::size_t addressBytes = static_cast<std::size_t>(piece[p + 1] - '0') + 1;
  if (count < addressBytes + 1) return "count too small for the address";
  return "checksum wrong";
}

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

ImageReport Unreadable(ImageFormat format) {
  ImageReport report;
  report.format = format;
  report.problem = "cannot open the file";
  return report;
}

}  // namespace

ImageFormat DetectImageFormat(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(kDetectBytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));

  const std::size_t first = head.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return ImageFormat::kSRecord;
  if (head[first] == 'S' || head[first] == 's') return ImageFormat::kSRecord;
  if (head[first] == '\x02' || head.find("*L") != std::string::npos) {
    return ImageFormat::kJedec;
  }
  return ImageFormat::kSRecord;
}

ImageReport InspectSRecordFile(const std::filesystem::path& path) {
  TextPieceReader reader(kSRecordPieceChars);
  if (!reader.Open(path)) return Unreadable(ImageFormat::kSRecord);

  ImageReport report;
  report.format = ImageFormat::kSRecord;
  report.fileBytes = reader.Length();
  report.fitsFirmwareSectors = true;
  report.markerWordFree = true;
  const std::uint64_t markerFirst = FIRMWARE_MARKER_ADDRESS;
  const std::uint64_t markerEnd = markerFirst + FIRMWARE_MARKER.size();

  std::string piece;
  std::uint32_t address = 0;
  RecordBuffer data;
  std::uint64_t line = 1;
  while (reader.Next(piece)) {
    report.lines = line;
    const int r = ParseSRecord(piece, address, data);
    if (r < 0) {
      report.badLine = line;
      report.problem = DiagnoseSRecord(piece, kSRecordPieceChars);
      return report;
    }
    if (piece.back() == '\n') ++line;
    if (r == 0) {
      ++report.otherRecords;
      continue;
    }
    ++report.dataRecords;
    report.dataBytes += static_cast<std::uint64_t>(r);
    const std::uint64_t first = address;
    const std::uint64_t end = first + static_cast<std::uint64_t>(r);
    // The update pads each record to whole words with FF: those bytes are sent too.
    const std::uint64_t paddedEnd = first + ((static_cast<std::uint64_t>(r) + 3) & ~3ull);
    if (first < FIRMWARE_AREA_FIRST || paddedEnd > FIRMWARE_AREA_END) {
      report.fitsFirmwareSectors = false;
    }
    if (first < markerEnd && end > markerFirst) report.markerWordFree = false;
    AddRange(report.ranges, first, end);
  }
  if (reader.Failed()) {
    report.problem = "read error";
    return report;
  }
  MergeRanges(report.ranges);
  if (report.dataRecords == 0) {
    report.problem = "no data record";
    report.fitsFirmwareSectors = false;
    return report;
  }
  report.good = true;
  return report;
}

ImageReport InspectJedecFile(const std::filesystem::path& path) {
  TextPieceReader reader(kJedecPieceChars);
  if (!reader.Open(path)) return Unreadable(ImageFormat::kJedec);

  ImageReport report;
  report.format = ImageFormat::kJedec;
  report.fileBytes = reader.Length();

  std::string piece;
  std::uint64_t line = 1;
  auto nextPiece = [&](std::uint64_t& pieceLine) {
    if (!reader.Next(piece)) return false;
    pieceLine = line;
    report.lines = line;
    if (piece.back() == '\n') ++line;
    return true;
  };

  std::uint64_t pieceLine = 0;
  while (report.fuseListLine == 0 && nextPiece(pieceLine)) {
    if (piece == "*L00000\n") report.fuseListLine = pieceLine;
  }
  if (report.fuseListLine == 0) {
    report.problem = "no line \"*L00000\" (it must stand alone on its line)";
    return report;
  }

  for (std::size_t row = 0; row < FUSE_ROW_COUNT; ++row) {
    std::size_t fuses = 0;
    const std::uint64_t rowLine = line;
    for (int read = 0; read < kJedecReadsPerRow; ++read) {
      if (!nextPiece(pieceLine)) break;
      std::size_t n = 0;
      while (n < piece.size() && (piece[n] == '0' || piece[n] == '1')) ++n;
      fuses += n;
    }
    if (fuses != FUSE_ROW_LENGTH) {
      report.badLine = rowLine;
      report.problem = "fuse row " + std::to_string(row) + " has " + std::to_string(fuses) +
                       " fuses in its four reads instead of " + std::to_string(FUSE_ROW_LENGTH);
      return report;
    }
    ++report.fuseRows;
  }
  report.good = true;
  return report;
}

ImageReport InspectImage(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return Unreadable(ImageFormat::kSRecord);
  return DetectImageFormat(path) == ImageFormat::kJedec ? InspectJedecFile(path)
                                                        : InspectSRecordFile(path);
}

}  // namespace quorv::cli
