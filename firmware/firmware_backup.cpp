/*
 * Writes and reads the S-record backup of the firmware area. FirmwareAreaHolding builds the area
 * an image would leave, FirmwareAreaToBackup turns an area read from a probe into backup text
 * headed by a FormatBackupHeader S0 line, and InspectFirmwareBackup reads a file back record by
 * record to judge its header, count and end records. LoadWithShape joins that shape with
 * LoadFirmwareImage's placement checks: LoadFirmwareBackup insists on a whole backup, while
 * LoadFirmwareToCompare also takes release images and partial backups.
 */
#include "firmware/firmware_backup.h"

#include <algorithm>
#include <cstdio>

#include "firmware/flash_map.h"
#include "firmware/srecord.h"
#include "firmware/srecord_writer.h"
#include "firmware/text_reader.h"

namespace quorv {
namespace {

constexpr std::string_view kTag = "quorvex-backup";
// The width of a backup line: FirmwareAreaToBackup writes at most one S3 record per 32 bytes of
// the area.
constexpr std::uint32_t kLineBytes = 32;
// The S0 line stays within the 255 characters a reader takes as one piece.
constexpr std::size_t kMaxSerialChars = 32;
// The limit for the time word, as kMaxSerialChars is for the serial number.
constexpr std::size_t kMaxTimeChars = 24;
// The marker word as read from erased flash, every byte 0xFF.
constexpr MarkerWord kErasedWord{0xFF, 0xFF, 0xFF, 0xFF};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of `key=` among the header's space-separated words.
std::optional<std::string_view> Field(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  while (at < text.size()) {
    // A word without a following space gives npos, clipped to the text's end so the last word is
    // found too.
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, end - at);
    // The key must be followed by '=', so "serial" does not match "serialx=1"; empty words from
    // double spaces are skipped, and the first match wins.
    if (word.size() > key.size() && word.substr(0, key.size()) == key && word[key.size()] == '=') {
      return word.substr(key.size() + 1);
    }
    at = end + 1;
  }
  return std::nullopt;
}

// A record without data (S0, S5..S9) as its bytes from the count to the
// checksum; nothing when a digit or the checksum is wrong.
std::optional<std::vector<std::uint8_t>> RecordBytes(std::string_view record) {
  while (!record.empty() && (record.back() == '\n' || record.back() == '\r')) {
    record.remove_suffix(1);
  }
  if (record.size() < 4 || record.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  unsigned sum = 0;
  // Starts past "S" and the type character; each pair from the count byte to the checksum becomes
  // one byte and enters the sum.
  for (std::size_t at = 2; at < record.size(); at += 2) {
    const int high = HexDigit(record[at]);
    const int low = HexDigit(record[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    sum += bytes.back();
  }
  // The checksum is the one's complement of the other bytes' sum, so all bytes together sum to
  // 0xFF modulo 256: for an S5 with count 3, 03+00+03 = 06, and the checksum F9 brings it to FF.
  if ((sum & 0xFF) != 0xFF) return std::nullopt;
  return bytes;
}

std::string Word(std::string_view given, std::size_t maxChars) {
  std::string text(given.substr(0, maxChars));
  for (char& c : text) {
    // Controls, space, bytes past '~' and '=' become '_', so the value stays one word that Field
    // splits back out; an empty value becomes "unknown".
    if (c <= ' ' || c > '~' || c == '=') c = '_';
  }
  return text.empty() ? "unknown" : text;
}

}  // namespace

bool FirmwareBackupHeader::Marked() const {
  return std::equal(marker.begin(), marker.end(), FIRMWARE_MARKER.begin());
}
bool FirmwareBackupHeader::MarkerErased() const {
  return marker == kErasedWord;
}

std::string FormatBackupHeader(const FirmwareBackupHeader& header) {
  char marker[12];
  // Eight uppercase hex digits, the eight ParseBackupHeader requires back.
  std::snprintf(marker, sizeof marker, "%02X%02X%02X%02X", header.marker[0], header.marker[1],
                header.marker[2], header.marker[3]);
  std::string text(kTag);
  text += " serial=" + Word(header.serialNumber, kMaxSerialChars);
  text += " time=" + Word(header.time, kMaxTimeChars);
  text += " marker=";
  text += marker;
  return text;
}

std::optional<FirmwareBackupHeader> ParseBackupHeader(std::string_view text) {
  // The tag must stand alone or be followed by a space, so "quorvex-backupX" is not taken.
  if (text.substr(0, kTag.size()) != kTag ||
      (text.size() > kTag.size() && text[kTag.size()] != ' ')) {
    return std::nullopt;
  }
  const auto marker = Field(text, "marker");
  if (!marker || marker->size() != 8) return std::nullopt;
  FirmwareBackupHeader header;
  for (std::size_t i = 0; i < 4; ++i) {
    const int high = HexDigit((*marker)[2 * i]);
    const int low = HexDigit((*marker)[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    header.marker[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  // Serial number and time may be missing; they then come back empty.
  header.serialNumber = std::string(Field(text, "serial").value_or(""));
  header.time = std::string(Field(text, "time").value_or(""));
  return header;
}

FirmwareBackupShape InspectFirmwareBackup(const std::filesystem::path& path, ImageError* unopened) {
  FirmwareBackupShape shape;
  // Keeps only the first problem and its line; later calls leave them as they are.
  auto problem = [&shape](std::uint64_t line, std::string reason) {
    if (!shape.problem.empty()) return;
    shape.problem = std::move(reason);
    shape.line = line;
  };
  TextPieceReader reader(kSRecordPieceChars);
  if (!reader.Open(path)) {
    if (unopened != nullptr) *unopened = ImageError::Unopened(path, reader.OpenProblem());
    problem(0, reader.OpenProblem());
    return shape;
  }
  std::string_view piece;
  std::uint64_t records = 0;
  std::uint32_t address = 0;
  RecordBuffer data{};
  while (reader.Next(piece)) {
    const std::uint64_t line = reader.Line();
    const int parsed = ParseSRecord(piece, address, data);
    const std::size_t s = piece.find_first_of("Ss");
    // A piece ParseSRecord refuses, or one with no type character after its 'S', is an invalid
    // line and not counted as a record.
    if (parsed < 0 || s == std::string_view::npos || s + 1 >= piece.size()) {
      problem(line, "line " + std::to_string(line) + " is no valid S-record");
      continue;
    }
    const std::string_view record = piece.substr(s);
    const char type = record[1];
    // records counts only pieces that parse, so the header test below looks at the first such
    // record.
    ++records;
    // A record after an S7, S8 or S9 is a problem, though it is still read.
    if (shape.endRecord) problem(line, "a record follows the end record");
    if (type == '1' || type == '2' || type == '3') {
      // Data records were already checked by ParseSRecord; here only their number matters, against
      // the count record.
      ++shape.dataRecords;
      continue;
    }
    const auto bytes = RecordBytes(record);
    if (!bytes) {
      problem(line, "the record on line " + std::to_string(line) + " has a wrong checksum");
      continue;
    }
    if (type == '0') {
      // The header's text follows the count and the two address bytes.
      // A record too short for its address has no text (RecordBytes gives
      // at least the count and the checksum).
      const std::ptrdiff_t last = std::ssize(*bytes) - 1;
      const std::string text(bytes->begin() + std::min<std::ptrdiff_t>(3, last),
                             bytes->begin() + last);
      // Only a header in the first record names the file a backup; a later S0 is read but has no
      // effect.
      const auto header = records == 1 ? ParseBackupHeader(text) : std::nullopt;
      if (header) {
        shape.namedBackup = true;
        shape.header = *header;
      }
    } else if (type == '5' || type == '6') {
      // The count stands in the address field: 16 bits in an S5, 24 bits in an S6.
      const std::size_t width = type == '5' ? 2 : 3;
      // Count byte, address bytes and checksum: an S5 gives exactly 4 bytes, an S6 5.
      if (bytes->size() != width + 2) {
        problem(line, "the count record on line " + std::to_string(line) + " is malformed");
        continue;
      }
      std::uint64_t count = 0;
      // Big-endian: the bytes 00 03 give 3.
      for (std::size_t i = 1; i <= width; ++i) count = count << 8 | (*bytes)[i];
      if (shape.countRecord) problem(line, "a second count record");
      // A second count record's value replaces the first one's.
      shape.countRecord = count;
      if (count != shape.dataRecords) {
        problem(line, "its count record says " + std::to_string(count) + " data records, " +
                          std::to_string(shape.dataRecords) + " stand before it");
      }
    } else if (type == '7' || type == '8' || type == '9') {
      shape.endRecord = true;
    }
  }
  if (reader.Failed()) problem(reader.Line(), "read error");
  // These checks only take effect when no earlier problem was kept, and in this order: no header,
  // then no count record, then no end record.
  if (!shape.namedBackup) {
    problem(1, "its header does not name it a backup");
  } else if (!shape.countRecord) {
    problem(reader.Line(), "it has no count record: it was cut short (" +
                               std::to_string(shape.dataRecords) + " data records)");
  } else if (!shape.endRecord) {
    problem(reader.Line(), "it has no end record: it was cut short");
  }
  return shape;
}

namespace {

// The file's shape, then its data as for any image the flash takes (places
// and checksums), none for a backup without data records. `whole`: only a
// whole backup is taken; otherwise a release image stands with the marker set.
ImageLoad<FirmwareBackupImage> LoadWithShape(const std::filesystem::path& path, bool whole) {
  ImageLoad<FirmwareBackupImage> load;
  ImageError unopened;
  const FirmwareBackupShape shape = InspectFirmwareBackup(path, &unopened);
  // Only an open failure fills `unopened`, so an empty reason means the file was read.
  if (!unopened.reason.empty()) {
    load.error = unopened;
    return load;
  }
  // To compare, a partial or unnamed file goes on to LoadFirmwareImage all the same.
  if (whole && !shape.Whole()) {
    load.error = ImageError::Content(path, shape.line, "not a whole backup: " + shape.problem);
    return load;
  }
  FirmwareBackupImage backup;
  backup.header = shape.header;
  if (!shape.namedBackup) {
    // A file not named a backup is taken as a release image, whose programming ends with the
    // marker word set.
    std::copy(FIRMWARE_MARKER.begin(), FIRMWARE_MARKER.end(), backup.header.marker.begin());
  }
  if (shape.namedBackup && shape.dataRecords == 0) {
    // LoadFirmwareImage refuses a file without data records, so a backup of a wholly erased area
    // keeps an image holding only its path.
    backup.image.file = path;
  } else {
    // This also checks that every data byte lies in the firmware area, outside the marker word,
    // and is given only once.
    ImageLoad<FirmwareImage> data = LoadFirmwareImage(path);
    if (!data) {
      load.error = data.error;
      return load;
    }
    backup.image = std::move(*data.image);
  }
  load.image = std::move(backup);
  return load;
}

}  // namespace

ImageLoad<FirmwareBackupImage> LoadFirmwareBackup(const std::filesystem::path& path) {
  return LoadWithShape(path, true);
}

ImageLoad<FirmwareBackupImage> LoadFirmwareToCompare(const std::filesystem::path& path) {
  return LoadWithShape(path, false);
}

std::vector<std::uint8_t> FirmwareAreaHolding(const FirmwareImage& image,
                                              const MarkerWord& marker) {
  // Starts erased (0xFF); every record must lie within the area, as LoadFirmwareImage's placement
  // check makes sure for the images it loads.
  std::vector<std::uint8_t> area(kFirmwareAreaEnd - kFirmwareAreaFirst, 0xFF);
  for (const FirmwareRecord& record : image.records) {
    if (record.length == 0) continue;  // a piece without data, at no address
    const auto data = image.Data(record);
    std::copy(data.begin(), data.end(), area.begin() + (record.address - kFirmwareAreaFirst));
  }
  // The marker word goes in last, over whatever the records left there.
  std::copy(marker.begin(), marker.end(),
            area.begin() + (kFirmwareMarkerAddress - kFirmwareAreaFirst));
  return area;
}

SRecordImageText FirmwareAreaToBackup(std::span<const std::uint8_t> area,
                                      const FirmwareBackupHeader& given) {
  FirmwareBackupHeader header = given;
  const std::uint32_t markerAt = kFirmwareMarkerAddress - kFirmwareAreaFirst;
  // The header carries the marker word as the area holds it, since the data records leave it out.
  std::copy_n(area.begin() + markerAt, header.marker.size(), header.marker.begin());
  const std::string headerText = FormatBackupHeader(header);
  SRecordImageText image;
  // An S0 record at address 0 with the header text as its data.
  image.text = SRecordLine(
      0, 0, {reinterpret_cast<const std::uint8_t*>(headerText.data()), headerText.size()});
  const std::uint32_t markerEnd =
      kFirmwareMarkerAddress + static_cast<std::uint32_t>(FIRMWARE_MARKER.size());
  for (std::uint32_t offset = 0; offset < area.size(); offset += kLineBytes) {
    std::uint32_t address = kFirmwareAreaFirst + offset;
    // The last line is cut at the area's end when the area size is not a multiple of 32.
    const std::uint32_t end = std::min<std::uint32_t>(
        address + kLineBytes, kFirmwareAreaFirst + static_cast<std::uint32_t>(area.size()));
    // In the line that holds the marker word, the start moves past the marker word's end, so its
    // bytes never appear in an S3 record.
    if (address < markerEnd && end > kFirmwareMarkerAddress) address = markerEnd;
    if (address >= end) continue;
    const auto line = area.subspan(address - kFirmwareAreaFirst, end - address);
    // Wholly erased lines are left out, so an erased area gives no data records, which
    // LoadWithShape loads as an image without data.
    if (std::all_of(line.begin(), line.end(), [](std::uint8_t b) { return b == 0xFF; })) continue;
    image.text += SRecordLine(3, address, line);
    ++image.dataRecords;
    image.dataBytes += line.size();
  }
  const auto count = static_cast<std::uint32_t>(image.dataRecords);
  // A 768 KiB area has at most 24576 lines, within an S5's 16-bit count; an S6 takes larger
  // counts.
  image.text += count <= 0xFFFF ? SRecordLine(5, count, {}) : SRecordLine(6, count, {});
  // The S7 end record, at address 0.
  image.text += SRecordLine(7, 0, {});
  return image;
}

}  // namespace quorv
