/*
 * Loads a firmware S-record file and checks it. LoadFirmwareImage refuses an oversized file
 * unread, then takes pieces from an SRecordScanner (a TextPieceReader feeding ParseSRecord),
 * passes each data record through FirmwarePlacement, and stores the data back to back with its
 * records in file order, keeping data-less pieces only sparingly, for progress. ImageError carries
 * the file, line and reason of a refusal, and the version word is read from the finished records.
 */
#include "firmware/firmware_image.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdio>

#include "firmware/flash_map.h"
#include "loader/identity.h"

namespace quorv {
namespace {

// The end of the setup block that starts at kSetupSector, used only to name addresses outside the
// firmware sectors.
constexpr std::uint32_t kSetupSectorEnd = 0x100C000;
// The version word's two bytes follow the marker word directly.
constexpr std::uint32_t kVersionWordAddress = kFirmwareMarkerAddress + FIRMWARE_MARKER.size();

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIX64, value);
  return text;
}

std::string AreaText() {
  // The last address is inclusive, one below kFirmwareAreaEnd.
  return "the firmware sectors " + Hex(kFirmwareAreaFirst) + ".." + Hex(kFirmwareAreaEnd - 1);
}

// Which part of the flash an address outside the firmware sectors belongs to.
const char* OutsideName(std::uint64_t address) {
  // The setup block is tested before the plain below and past cases.
  if (address >= kSetupSector && address < kSetupSectorEnd) return "the setup block";
  if (address < kFirmwareAreaFirst) return "below them, where the loader and the setup live";
  return "past the last sector";
}

unsigned Percent(std::uint64_t done, std::uint64_t total) {
  // Integer percent, 0 for an empty total; the load passes file positions, at most 64 MiB, so done
  // * 100 stays in range.
  return total == 0 ? 0 : static_cast<unsigned>(done * 100 / total);
}

}  // namespace

bool NamesFirmwareBackup(std::string_view record) {
  constexpr std::string_view kTagHex = "71756F727665782D6261636B7570";  // "quorvex-backup"
  const std::size_t s = record.find_first_of("Ss");
  // The tag's hex digits begin 8 characters after the 'S': the type digit, two count digits and
  // four address digits. Only the spelling is compared, not the checksum, and substr keeps the
  // type test in range when 'S' ends the line.
  return s != std::string_view::npos && record.substr(s + 1, 1) == "0" &&
         record.size() >= s + 8 + kTagHex.size() && record.substr(s + 8, kTagHex.size()) == kTagHex;
}

std::string ImageError::Describe() const {
  std::string text = file.string();
  if (line != 0) text += " line " + std::to_string(line);
  return text + ": " + reason;
}

ImageError ImageError::Unopened(const std::filesystem::path& file, std::string reason) {
  ImageError error;
  error.kind = Kind::kUnopened;
  error.file = file;
  error.reason = std::move(reason);
  return error;
}

ImageError ImageError::Content(const std::filesystem::path& file, std::uint64_t line,
                               std::string reason) {
  // kind keeps its default here; only Unopened sets kUnopened.
  ImageError error;
  error.file = file;
  error.line = line;
  error.reason = std::move(reason);
  return error;
}

// One bit per byte of the area, rounded up to whole 64-bit words: 768 KiB takes 12288 words.
FirmwarePlacement::FirmwarePlacement() : used_((kFirmwareAreaEnd - kFirmwareAreaFirst + 63) / 64) {}

FirmwarePlacement::Verdict FirmwarePlacement::Place(std::uint32_t address, std::size_t length) {
  const std::uint64_t first = address;
  const std::uint64_t end = first + length;
  // The update sends whole words: the FF padding must fit the sectors too.
  const std::uint64_t paddedEnd = first + ((length + 3) & ~std::size_t{3});
  if (first < kFirmwareAreaFirst || paddedEnd > kFirmwareAreaEnd) {
    const std::uint64_t outside =
        first < kFirmwareAreaFirst ? first : std::max<std::uint64_t>(first, kFirmwareAreaEnd);
    return {Problem::kOutside, static_cast<std::uint32_t>(outside)};
  }
  const std::uint64_t markerEnd = kFirmwareMarkerAddress + FIRMWARE_MARKER.size();
  if (first < markerEnd && end > kFirmwareMarkerAddress) {
    return {Problem::kMarkerWord,
            static_cast<std::uint32_t>(std::max<std::uint64_t>(first, kFirmwareMarkerAddress))};
  }
  // A word of the map at a time: a record covers at most a few words.
  Verdict verdict;
  const std::uint64_t to = end - kFirmwareAreaFirst;
  for (std::uint64_t from = first - kFirmwareAreaFirst; from < to;) {
    // Each pass covers bytes up to the end of the current map word: from 62 to 66 takes bits
    // 62..63 of word 0, then bits 0..1 of word 1.
    const std::uint64_t bits = std::min<std::uint64_t>(64 - from % 64, to - from);  // 1..64
    // bits is 1..64, so the right shift stays within 0..63, and 64 bits give an all-ones mask.
    const std::uint64_t mask = (~std::uint64_t{0} >> (64 - bits)) << (from % 64);
    std::uint64_t& word = used_[from / 64];
    // Only the first overlap is reported, at its lowest byte; the loop goes on to mark the rest.
    if (const std::uint64_t given = word & mask; given != 0 && verdict.problem == Problem::kNone) {
      const auto at = from / 64 * 64 + static_cast<std::uint64_t>(std::countr_zero(given));
      verdict = {Problem::kOverlap, static_cast<std::uint32_t>(kFirmwareAreaFirst + at)};
    }
    // Bits are set even when the record overlaps, so a later record sees them.
    word |= mask;
    from += bits;
  }
  return verdict;
}

std::string FirmwarePlacement::Reason(const Verdict& verdict) {
  const std::string at = "address " + Hex(verdict.address);
  switch (verdict.problem) {
    case Problem::kNone:
      return {};
    case Problem::kOutside:
      return at + " is outside " + AreaText() + " (" + OutsideName(verdict.address) + ")";
    case Problem::kMarkerWord:
      return at + " is in the marker word " + Hex(kFirmwareMarkerAddress) + ".." +
             Hex(kFirmwareMarkerAddress + FIRMWARE_MARKER.size() - 1) +
             ", which marks the firmware valid and is written last";
    case Problem::kOverlap:
      return at + " was already given by an earlier record";
  }
  return {};
}

bool SRecordScanner::Open(const std::filesystem::path& path, ImageError& error) {
  if (reader_.Open(path)) return true;
  // The reader's own reason goes into an Unopened error.
  error = ImageError::Unopened(path, reader_.OpenProblem());
  return false;
}

bool SRecordScanner::Next(Piece& piece) {
  if (!reader_.Next(text_)) return false;
  piece.line = reader_.Line();
  // ParseSRecord fills address and data; its result is negative for a refused piece, 0 for one
  // without data, otherwise the data length, as LoadFirmwareImage reads it.
  piece.result = ParseSRecord(text_, piece.address, piece.data);
  return true;
}

std::optional<std::string> FirmwareFileSizeProblem(std::uint64_t fileBytes) {
  if (fileBytes <= kMaxFirmwareFileBytes) return std::nullopt;
  // The limit in MiB: 64 << 20, shifted back by 20, gives 64.
  return "the file has " + std::to_string(fileBytes) + " bytes; no firmware image is larger than " +
         std::to_string(kMaxFirmwareFileBytes >> 20) + " MiB";
}

ImageLoad<FirmwareImage> LoadFirmwareImage(const std::filesystem::path& path) {
  ImageLoad<FirmwareImage> load;
  SRecordScanner scanner;
  if (!scanner.Open(path, load.error)) return load;
  auto refuse = [&](std::uint64_t line, std::string reason,
                    std::optional<std::uint32_t> address = std::nullopt) {
    load.error = ImageError::Content(path, line, std::move(reason));
    load.error.address = address;
    return load;
  };
  // Refused before any piece is parsed.
  if (auto tooLarge = FirmwareFileSizeProblem(scanner.Length())) {
    return refuse(0, std::move(*tooLarge));
  }

  FirmwareImage image;
  image.file = path;
  image.fileBytes = scanner.Length();
  FirmwarePlacement placement;
  SRecordScanner::Piece piece;
  while (scanner.Next(piece)) {
    if (piece.result < 0) return refuse(piece.line, scanner.Problem());
    const std::uint64_t fileEnd = scanner.Position();
    // Only a data-less first line can name the file a backup.
    if (piece.result == 0 && piece.line == 1)
      image.namesBackup = NamesFirmwareBackup(scanner.Text());
    if (piece.result == 0) {
      // A piece without data only moves the progress on; one per percentage will do.
      if (!image.records.empty() && Percent(image.records.back().fileEnd, image.fileBytes) ==
                                        Percent(fileEnd, image.fileBytes)) {
        continue;
      }
      FirmwareRecord progressOnly;
      // Its offset is the data's end so far; with length 0, Data() gives an empty span.
      progressOnly.offset = static_cast<std::uint32_t>(image.bytes.size());  // data so far
      progressOnly.fileEnd = fileEnd;
      image.records.push_back(progressOnly);
      continue;
    }
    const auto length = static_cast<std::size_t>(piece.result);
    if (auto verdict = placement.Place(piece.address, length);
        verdict.problem != FirmwarePlacement::Problem::kNone) {
      // The first bad record stops the load, its address put into the error.
      return refuse(piece.line, FirmwarePlacement::Reason(verdict), verdict.address);
    }
    image.records.push_back({piece.address, static_cast<std::uint32_t>(image.bytes.size()),
                             static_cast<std::uint16_t>(length), fileEnd});
    image.bytes.insert(image.bytes.end(), piece.data.begin(), piece.data.begin() + piece.result);
    ++image.dataRecords;
  }
  // A read error is reported at the last line read.
  if (scanner.ReadFailed()) return refuse(scanner.LinesRead(), "read error");
  if (image.dataRecords == 0) return refuse(0, "no data record");
  // The scanner's position where reading stopped, at the file's end or at a Ctrl-Z.
  image.endPosition = scanner.Position();

  // The version word, when the image gives both of its bytes.
  int high = -1;
  int low = -1;
  // Placement allows each byte only once, so at most one record gives each version byte.
  for (const FirmwareRecord& record : image.records) {
    const auto data = image.Data(record);
    for (std::uint32_t i = 0; i < record.length; ++i) {
      if (record.address + i == kVersionWordAddress) high = data[i];
      if (record.address + i == kVersionWordAddress + 1) low = data[i];
    }
  }
  if (high >= 0 && low >= 0) {
    // The high byte comes first: the version word is big-endian.
    image.version = DecodeFirmwareVersion(static_cast<std::uint16_t>(high << 8 | low));
  }
  load.image = std::move(image);
  return load;
}

}  // namespace quorv
