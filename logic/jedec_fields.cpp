/*
 * Reads the header fields of a JEDEC file straight from its bytes and, together with LoadFuseMap,
 * decides whether a file is a whole logic backup. ReadJedecFields finds the STX/ETX frame, sums it
 * for the transmission checksum, and splits the body at '*' into the note, the fuse count (QF),
 * the fuse checksum (C) and the signature (U). LoadLogicBackup loads the rows first, then checks
 * the fields in turn and refuses at the first that does not match.
 */
#include "logic/jedec_fields.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "logic/jedec_writer.h"

namespace quorv {
namespace {

constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';
constexpr std::size_t kSignatureBits = 120;

bool Space(char c) {
  return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && Space(text.front())) text.remove_prefix(1);
  while (!text.empty() && Space(text.back())) text.remove_suffix(1);
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<unsigned> HexNumber(std::string_view digits) {
  // At most four hex digits, so the value fits the 16 bits of both checksums.
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<unsigned>(digit);
  }
  return value;
}

std::optional<std::uint64_t> DecimalNumber(std::string_view digits) {
  // Twelve digits at most keeps the value well inside 64 bits; "32160", the 134 × 240 a backup
  // must have, gives 32160.
  if (digits.empty() || digits.size() > 12) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The U field's value as bits: binary as it stands, "A" text and "H" hex
// eight and four bits a character.
std::optional<std::string> SignatureField(std::string_view value) {
  std::string bits;
  if (!value.empty() && (value.front() == 'A' || value.front() == 'H')) {
    const bool text = value.front() == 'A';
    for (char c : value.substr(1)) {
      // Blanks are skipped in hex and binary values but kept in "A" text, where every character
      // becomes eight bits.
      if (Space(c) && !text) continue;
      const int digit = text ? static_cast<unsigned char>(c) : HexDigit(c);
      if (digit < 0) return std::nullopt;
      for (int bit = text ? 7 : 3; bit >= 0; --bit) bits += (digit >> bit & 1) ? '1' : '0';
    }
    return bits;
  }
  for (char c : value) {
    if (Space(c)) continue;
    if (c != '0' && c != '1') return std::nullopt;
    bits += c;
  }
  return bits;
}

}  // namespace

std::optional<JedecFields> ReadJedecFields(const std::filesystem::path& path,
                                           std::string& problem) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > kMaxFuseMapFileBytes) {
    problem = error ? error.message() : "the file is larger than any fuse map";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    problem = "cannot be opened";
    return std::nullopt;
  }
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  JedecFields fields;
  const std::size_t stx = text.find(kStx);
  // ETX is searched for only from the STX on, so an ETX before it does not frame the file.
  const std::size_t etx = text.find(kEtx, stx == std::string::npos ? 0 : stx);
  fields.framed = stx != std::string::npos && etx != std::string::npos;
  const std::size_t begin = stx == std::string::npos ? 0 : stx + 1;
  const std::size_t end = etx == std::string::npos ? text.size() : etx;
  if (fields.framed) {
    // The sum covers STX through ETX, both included, cut to 16 bits; the bytes 02 41 03 sum to
    // 0x0046.
    for (std::size_t at = stx; at <= etx; ++at) {
      fields.transmissionSum += static_cast<unsigned char>(text[at]);
    }
    fields.transmissionSum &= 0xFFFF;
    const std::string_view after = Trimmed(std::string_view(text).substr(etx + 1));
    // Taken from the first four characters after ETX once blanks are trimmed; fewer hex digits
    // still parse, and any other character leaves it empty.
    fields.transmissionChecksum = HexNumber(after.substr(0, 4));
  }
  const std::string_view body = std::string_view(text).substr(begin, end - begin);
  std::size_t at = body.find('*');
  // With no '*', at is npos and the whole body becomes the note.
  fields.note = std::string(Trimmed(body.substr(0, at)));
  while (at != std::string_view::npos && at < body.size()) {
    const std::size_t next = body.find('*', at + 1);
    const std::string_view field = Trimmed(
        body.substr(at + 1, (next == std::string_view::npos ? body.size() : next) - at - 1));
    at = next;
    if (field.empty()) continue;
    // A later field of the same kind overwrites an earlier one; fields of other letters, the L
    // fuse lines among them, are ignored.
    if (field.substr(0, 2) == "QF") {
      fields.fuseCount = DecimalNumber(Trimmed(field.substr(2)));
    } else if (field.front() == 'C') {
      fields.fuseChecksum = HexNumber(Trimmed(field.substr(1)));
    } else if (field.front() == 'U') {
      fields.signatureBits = SignatureField(field.substr(1));
    }
  }
  return fields;
}

ImageLoad<LogicBackupImage> LoadLogicBackup(const std::filesystem::path& path) {
  ImageLoad<LogicBackupImage> load;
  // A file with a bad fuse list gets LoadFuseMap's own error rather than a backup refusal.
  ImageLoad<FuseMap> map = LoadFuseMap(path);
  if (!map) {
    load.error = map.error;
    return load;
  }
  auto refuse = [&](std::string reason) {
    load.error = ImageError::Content(path, 0, "not a whole backup: " + std::move(reason));
    return load;
  };
  std::string problem;
  const std::optional<JedecFields> fields = ReadJedecFields(path, problem);
  if (!fields) return refuse(problem);
  if (fields->note.substr(0, kLogicBackupTag.size()) != kLogicBackupTag) {
    return refuse("its note does not name it a backup");
  }
  if (!fields->signatureBits) return refuse("it has no signature (U field)");
  if (fields->signatureBits->size() != kSignatureBits) {
    return refuse("its signature has " + std::to_string(fields->signatureBits->size()) +
                  " bits, not 120");
  }
  // An absent QF is an empty optional, which never equals 32160, so it is refused here; the same
  // holds for a missing C field or transmission checksum below.
  if (fields->fuseCount != FUSE_ROW_COUNT * FUSE_ROW_LENGTH) {
    return refuse("its fuse count (QF) is not " + std::to_string(FUSE_ROW_COUNT * FUSE_ROW_LENGTH));
  }
  const unsigned sum = FuseChecksum(*map.image);
  if (fields->fuseChecksum != sum) {
    char text[64];
    std::snprintf(text, sizeof text, "its fuse checksum (C) is not %04X, the rows' own", sum);
    return refuse(text);
  }
  if (!fields->framed) return refuse("it has no STX and ETX: it was cut short");
  if (fields->transmissionChecksum != fields->transmissionSum) {
    char text[64];
    std::snprintf(text, sizeof text, "its transmission checksum is not %04X",
                  fields->transmissionSum);
    return refuse(text);
  }
  load.image = LogicBackupImage{std::move(*map.image), *fields->signatureBits};
  return load;
}

std::string SignatureBytes(std::string_view bits) {
  std::string bytes;
  // Only whole groups of eight are packed, most significant bit first, so 120 bits give 15 bytes
  // and a partial group at the end is dropped; any character but '1' counts as 0.
  for (std::size_t at = 0; at + 8 <= bits.size(); at += 8) {
    unsigned value = 0;
    for (std::size_t i = 0; i < 8; ++i) value = value << 1 | (bits[at + i] == '1' ? 1u : 0u);
    bytes += static_cast<char>(value);
  }
  return bytes;
}

}  // namespace quorv
