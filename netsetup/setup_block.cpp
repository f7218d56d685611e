/*
 * Builds the 104-byte network setup record and writes it to the probe. WriteSetupBlock identifies
 * the probe to get its serial number and calls BuildSetupBlock. It then erases the setup sector
 * and the last firmware sector, programs the record, and reads it back. The read-back is compared
 * byte by byte, and failedAt records the address of the failing step.
 */
#include "netsetup/setup_block.h"

#include <algorithm>

#include "firmware/flash_map.h"
#include "loader/codec.h"
#include "loader/commands.h"
#include "netsetup/dotted_quad.h"

namespace quorv {
namespace {

constexpr std::uint8_t kMacPrefix[3] = {0x02, 0xA7, 0xC3};

}  // namespace

std::optional<SetupBlock> BuildSetupBlock(std::string_view serialNumber, std::string_view ipText,
                                          std::string_view subnetText, std::string_view gatewayText,
                                          std::string_view fourthAddressText,
                                          std::string_view nameText) {
  if (serialNumber.size() < 6) return std::nullopt;
  SetupBlock block;
  block.bytes.fill(0xFF);  // the filler after the name keeps the erased-flash value
  // The fields are filled in order from offset 0: six MAC bytes, two FF bytes and four big-endian
  // addresses. This leaves p at kSetupNameOffset (24) when the name is copied.
  std::uint8_t* p = block.bytes.data() + kSetupMacOffset;
  for (std::uint8_t b : kMacPrefix) p = PutU8(p, b);
  for (std::size_t k = 0; k < 3; ++k) {
    // Two serial characters per byte, high one first: "12" gives 0x12.
    unsigned high = static_cast<unsigned char>(serialNumber[2 * k]);
    unsigned low = static_cast<unsigned char>(serialNumber[2 * k + 1]);
    // For the characters '1' and '2' (49 and 50): 16*49 + 50 - 48 = 786, which is 0x312. The 8-bit
    // cast keeps 0x12.
    p = PutU8(p, static_cast<std::uint8_t>(16 * high + low - 48));
  }
  p = PutU16BE(p, 0xFFFF);
  for (std::string_view text : {ipText, subnetText, gatewayText, fourthAddressText}) {
    p = PutU32BE(p, static_cast<std::uint32_t>(ParseDottedQuad(text)));
  }
  std::size_t n = std::min(nameText.size(), kSetupNameMaxChars);
  // At most 79 name bytes plus the terminating 0 end at offset 104, filling the block exactly. A
  // shorter name leaves the FF filler after its 0.
  p = std::copy_n(reinterpret_cast<const std::uint8_t*>(nameText.data()), n, p);
  PutU8(p, 0);
  return block;
}

StatusCode WriteSetupBlock(LoaderLink& link, std::string_view ipText, std::string_view subnetText,
                           std::string_view gatewayText, std::string_view fourthAddressText,
                           std::string_view nameText, SetupWriteFailure* where) {
  ProbeIdentity identity;
  StatusCode code = LoaderIdentify(link, identity);
  if (code != kOk) return code;

  std::optional<SetupBlock> block = BuildSetupBlock(identity.serialNumber, ipText, subnetText,
                                                    gatewayText, fourthAddressText, nameText);
  // No identity in the reply: there is no MAC address to write.
  if (!block) return kLoaderBadReply;

  // Until the first erase the probe is unchanged: a stop asked for by now costs nothing.
  if (StopRequested(link)) return kStopped;
  // When the caller passes no where, failures go into this local, so failedAt needs no null check.
  SetupWriteFailure ignored;
  SetupWriteFailure& failure = where != nullptr ? *where : ignored;
  const auto failedAt = [&failure](std::uint32_t address, StatusCode status) {
    failure.address = address;
    return status;
  };
  code = LoaderEraseSector(link, kSetupSector);
  if (code != kOk) return failedAt(kSetupSector, code);
  // Only when the setup sector's erase succeeded.
  code = LoaderEraseSector(link, kSetupErasedFirmwareSector);
  if (code != kOk) return failedAt(kSetupErasedFirmwareSector, code);
  code = LoaderProgramMemory(link, kSetupSector, kSetupBlockSize, block->bytes.data());
  if (code != kOk) return failedAt(kSetupSector, code);

  std::array<std::uint8_t, kSetupBlockSize> readBack{};
  code = LoaderReadMemory(link, kSetupSector, kSetupBlockSize, readBack.data());
  if (code != kOk) return failedAt(kSetupSector, code);
  // The offset of the first differing pair, added to kSetupSector, gives the flash address
  // reported in the mismatch.
  const auto differs = std::mismatch(block->bytes.begin(), block->bytes.end(), readBack.begin());
  if (differs.first == block->bytes.end()) return kOk;
  const auto at = static_cast<std::uint32_t>(differs.first - block->bytes.begin());
  failure.mismatch = SetupMismatch{kSetupSector + at, *differs.first, *differs.second};
  return failedAt(kSetupSector + at, kSetupVerifyFailed);
}

}  // namespace quorv
