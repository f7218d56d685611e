// The fields of a JEDEC file around its fuse list: the fuse count, the fuse
// checksum, the signature (U) and the transmission checksum, and the backup
// of a probe's logic that carries all of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "firmware/image_error.h"
#include "logic/jedec.h"

namespace quorv {

// The design note a logic backup starts with, before its first '*'.
inline constexpr std::string_view kLogicBackupTag = "quorvex-backup";

struct JedecFields {
  std::string note;                              // the text before the first '*'
  std::optional<std::uint64_t> fuseCount;        // QF
  std::optional<unsigned> fuseChecksum;          // C, four hexadecimal digits
  std::optional<std::string> signatureBits;      // U as '0'/'1' (UA text and UH hex turned to bits)
  bool framed = false;                           // STX ... ETX
  std::optional<unsigned> transmissionChecksum;  // the four digits after ETX
  unsigned transmissionSum = 0;  // the bytes from STX to ETX added up, as the figure is made
};

// The fields of the file; nothing (with `problem` filled) when it cannot be read.
std::optional<JedecFields> ReadJedecFields(const std::filesystem::path& path, std::string& problem);

struct LogicBackupImage {
  FuseMap rows;
  std::string signatureBits;  // 120 '0'/'1', as the EPLD holds its signature
};

// A whole logic backup: the backup's note, every fuse row, the fuse count and
// the fuse checksum of the rows, a 120-bit signature, and the transmission
// checksum, all matching. A release image (no backup note, no signature) is
// refused as not a backup.
ImageLoad<LogicBackupImage> LoadLogicBackup(const std::filesystem::path& path);

// The signature's 120 bits as the 15 character codes the EPLD steps take.
std::string SignatureBytes(std::string_view bits);

}  // namespace quorv
