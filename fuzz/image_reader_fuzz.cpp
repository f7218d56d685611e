// The text-mode piece reader and the whole-image check on arbitrary files.
// The pieces must put the file back together ("\r\n" as "\n", up to the
// first Ctrl-Z), respect their length limits, and the image check must agree
// with a pass of ParseSRecord over the same pieces: it accepts no file with a
// bad record or without data (it refuses more: data outside the firmware
// sectors, in the marker word, or given twice; fuzz_image_load checks those).
#include <cstdint>
#include <string>

#include "firmware/flash_programming.h"
#include "firmware/srecord.h"
#include "firmware/text_reader.h"
#include "fuzz/fuzz_support.h"

namespace {

using quorv::fuzz::Check;

// What text-mode reading should deliver for these bytes.
std::string TextModeContents(const std::uint8_t* data, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0x1A) break;
    if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n') continue;
    text.push_back(static_cast<char>(data[i]));
  }
  return text;
}

// Reads every piece with `maxChars`, checking each; returns them joined.
std::string ReadPieces(const std::filesystem::path& path, std::size_t maxChars,
                       std::uint64_t fileSize, bool* recordsValid) {
  quorv::TextPieceReader reader(maxChars);
  Check(reader.Open(path), "a regular file does not open");
  Check(reader.Length() == fileSize, "length differs from the file's size");
  std::string joined, piece;
  std::uint64_t lastPosition = 0;
  bool valid = true, anyData = false;
  while (reader.Next(piece)) {
    Check(!piece.empty() && piece.size() <= maxChars, "piece empty or too long");
    const std::size_t newline = piece.find('\n');
    Check(newline == std::string::npos || newline == piece.size() - 1, "a line end inside a piece");
    Check(piece.find('\x1A') == std::string::npos, "a Ctrl-Z delivered");
    Check(reader.Position() > lastPosition && reader.Position() <= fileSize,
          "position does not advance within the file");
    lastPosition = reader.Position();
    joined += piece;
    if (recordsValid != nullptr) {
      std::uint32_t address = 0;
      quorv::RecordBuffer data;
      const int r = quorv::ParseSRecord(piece, address, data);
      if (r < 0) valid = false;
      if (r > 0) anyData = true;
    }
  }
  Check(piece.empty(), "a piece left after the end");
  Check(!reader.Next(piece), "pieces after the end");
  Check(!reader.Failed(), "read error on a scratch file");
  if (recordsValid != nullptr) *recordsValid = valid && anyData;
  return joined;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static quorv::fuzz::ScratchFile file("image.srec");
  const auto& path = file.Write(data, size);
  const std::string expected = TextModeContents(data, size);

  bool recordsValid = false;
  Check(ReadPieces(path, quorv::kSRecordPieceChars, size, &recordsValid) == expected,
        "255-character pieces do not rebuild the text");
  Check(ReadPieces(path, quorv::kJedecPieceChars, size, nullptr) == expected,
        "80-character pieces do not rebuild the text");

  const quorv::StatusCode check = quorv::CheckFirmwareImage(path);
  Check(check == quorv::kOk || check == quorv::kImageBad, "image check gives another code");
  Check(check != quorv::kOk || recordsValid, "image check accepts records the parser refuses");
  return 0;
}
