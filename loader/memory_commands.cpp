// Flash commands: read, erase a sector, program.
#include <algorithm>
#include <cstddef>

#include "loader/codec.h"
#include "loader/command_exchange.h"
#include "loader/commands.h"

namespace quorv {
namespace {

constexpr std::uint32_t kReadMemoryAllowanceMs = 10;
constexpr std::uint32_t kEraseSectorAllowanceMs = 10000;
constexpr std::uint32_t kProgramMemoryAllowanceMs = 1000;

// Command, address and length in front of the data of a read reply and of a
// program request.
constexpr std::size_t kMemoryHeaderBytes = 7;
constexpr std::int32_t kStatusReplyBytes = 2;   // echo, status
constexpr std::int32_t kProgramReplyBytes = 6;  // echo, status, a word we do not use

}  // namespace

StatusCode LoaderReadMemory(LoaderLink& link, std::uint32_t address, std::uint16_t length,
                            std::uint8_t* destination) {
  std::uint8_t* p = PutU8(link.loaderRequest.data(), CMD_READ_MEMORY);
  p = PutU32BE(p, address);
  p = PutU16BE(p, length);
  const std::int32_t replyLength = detail::ExchangeRequest(link, p, kReadMemoryAllowanceMs);
  if (replyLength < 0) return replyLength;

  const std::uint8_t* reply = link.loaderReply.data();
  if (static_cast<std::size_t>(replyLength) != kMemoryHeaderBytes + length ||
      reply[0] != CMD_READ_MEMORY) {
    return kLoaderBadReply;
  }
  std::copy_n(reply + kMemoryHeaderBytes, length, destination);
  return kOk;
}

StatusCode LoaderEraseSector(LoaderLink& link, std::uint32_t sectorAddress) {
  std::uint8_t* p = PutU8(link.loaderRequest.data(), CMD_ERASE_SECTOR);
  p = PutU32BE(p, sectorAddress);
  const std::int32_t replyLength = detail::ExchangeRequest(link, p, kEraseSectorAllowanceMs);
  if (replyLength < 0) return replyLength;

  const std::uint8_t* reply = link.loaderReply.data();
  if (replyLength != kStatusReplyBytes || reply[0] != CMD_ERASE_SECTOR) return kLoaderBadReply;
  return reply[1] == 0 ? kOk : kEraseFailed;
}

StatusCode LoaderProgramMemory(LoaderLink& link, std::uint32_t address, std::uint16_t length,
                               const std::uint8_t* data) {
  // The request buffer holds 1500 bytes but a length of up to 65535 can be
  // asked for: refuse an oversized request before building it, with the
  // answer the exchange gives to one.
  if (kMemoryHeaderBytes + length > kMaxRequestBytes) {
    return link.open && link.handle ? kLinkRequestTooLong : kLinkNotOpen;
  }
  std::uint8_t* p = PutU8(link.loaderRequest.data(), CMD_PROGRAM_MEMORY);
  p = PutU32BE(p, address);
  p = PutU16BE(p, length);
  p = std::copy_n(data, length, p);
  const std::int32_t replyLength = detail::ExchangeRequest(link, p, kProgramMemoryAllowanceMs);
  if (replyLength < 0) return replyLength;

  const std::uint8_t* reply = link.loaderReply.data();
  if (replyLength != kProgramReplyBytes || reply[0] != CMD_PROGRAM_MEMORY) return kLoaderBadReply;
  return reply[1] == 0 ? kOk : kProgramFailed;
}

}  // namespace quorv
