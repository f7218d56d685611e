// A firmware image as a value: the S-record file read once, checked against
// every rule that would make programming it harm the probe, and kept in
// memory (the firmware area is 768 KiB) for programming and read-back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "firmware/image_error.h"
#include "firmware/srecord.h"
#include "firmware/text_reader.h"

namespace quorv {

// One piece of the file as the update sees it. Pieces without data are kept
// too (length 0), as the file's order of pieces is the order of the writes.
struct FirmwareRecord {
  std::uint32_t address = 0;
  std::uint32_t offset = 0;   // of its bytes in FirmwareImage::bytes
  std::uint16_t length = 0;   // data bytes, 0..252
  std::uint64_t fileEnd = 0;  // bytes of the file read up to the end of this piece
};

struct FirmwareImage {
  std::filesystem::path file;
  std::uint64_t fileBytes = 0;
  std::uint64_t endPosition = 0;        // bytes read when the image ended (Ctrl-Z)
  std::vector<FirmwareRecord> records;  // file order
  std::vector<std::uint8_t> bytes;      // the records' data, back to back
  std::uint64_t dataRecords = 0;
  // The firmware version the image carries in its version word (the
  // big-endian word after the marker), decoded as the probe reports it; 0
  // when the image holds no such word.
  std::uint16_t version = 0;
  // Its first record is a header naming it a backup of a probe's firmware
  // area ("quorvex-backup ..."), which a restore puts back, not an update.
  bool namesBackup = false;

  // Progress counts the data bytes that go to the flash, not the file's
  // characters: an S-record file is more than twice the size of its data.
  std::uint64_t DataBytes() const { return bytes.size(); }
  std::uint64_t DataEnd(const FirmwareRecord& record) const {
    return std::uint64_t{record.offset} + record.length;
  }

  std::span<const std::uint8_t> Data(const FirmwareRecord& record) const {
    return {bytes.data() + record.offset, record.length};
  }
};

// Where each data byte may go: the firmware sectors, outside the marker word,
// and nowhere twice. Memory is fixed (one bit per byte of the firmware area).
class FirmwarePlacement {
 public:
  enum class Problem { kNone, kOutside, kMarkerWord, kOverlap };
  struct Verdict {
    Problem problem = Problem::kNone;
    std::uint32_t address = 0;  // the first byte concerned
  };
  // The verdict in words ("address 0x1000000 is outside ..."); built only
  // when asked for, as a file with many bad records asks for few.
  static std::string Reason(const Verdict& verdict);

  FirmwarePlacement();
  // Checks one record's data (padded by the update to whole words with FF)
  // and notes the bytes it gives.
  Verdict Place(std::uint32_t address, std::size_t length);

 private:
  std::vector<std::uint64_t> used_;  // bit (a % 64) of word a / 64: byte a of the area given
};

// Reads an S-record file piece by piece (pieces of at most 255 characters,
// "\r\n" as "\n", Ctrl-Z ending the file) and parses each with the update's
// record parser, with the line each piece starts on. Streams with fixed memory;
// a piece is parsed where it lies in the reader's buffer, never copied.
class SRecordScanner {
 public:
  struct Piece {
    std::uint64_t line = 0;  // 1-based line the piece starts on
    int result = 0;          // ParseSRecord's result
    std::uint32_t address = 0;
    RecordBuffer data{};
  };

  SRecordScanner() : reader_(kSRecordPieceChars) {}
  // False with `error` filled when the file cannot be opened as an image.
  bool Open(const std::filesystem::path& path, ImageError& error);
  // The next piece; false at the end of the file (or a Ctrl-Z, or a read
  // error: then ReadFailed()).
  bool Next(Piece& piece);
  // Why the last piece was refused, in words (see SRecordProblem).
  std::string Problem() const { return SRecordProblem(text_, kSRecordPieceChars); }
  // The last piece as it stands in the file.
  std::string_view Text() const { return text_; }
  bool ReadFailed() const { return reader_.Failed(); }
  std::uint64_t Position() const { return reader_.Position(); }
  std::uint64_t Length() const { return reader_.Length(); }
  std::uint64_t LinesRead() const { return reader_.Line(); }

 private:
  TextPieceReader reader_;
  std::string_view text_;  // the last piece, in the reader's buffer
};

// Files larger than this cannot be a firmware image (its data fills at most
// 768 KiB; even one byte per record stays far below) and are refused unread.
inline constexpr std::uint64_t kMaxFirmwareFileBytes = 64ull << 20;

// Why a file of this size is refused unread; empty when the size is no reason.
std::optional<std::string> FirmwareFileSizeProblem(std::uint64_t fileBytes);

// Whether an S-record line is an S0 header naming its file a backup of a
// probe's firmware area ("quorvex-backup ..."), as the backup's writer spells it.
bool NamesFirmwareBackup(std::string_view record);

// Reads and checks the whole file: every piece a valid record, at least one
// data record, every data byte inside the firmware sectors, none in the
// marker word, none given twice. Stops at the first problem.
ImageLoad<FirmwareImage> LoadFirmwareImage(const std::filesystem::path& path);

}  // namespace quorv
