// EPLD commands: ISP mode, device type, fuse rows, the user electronic
// signature (UES) and the bulk erase. Texts travel one byte per character.
#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include "loader/codec.h"
#include "loader/command_exchange.h"
#include "loader/commands.h"

namespace quorv {
namespace {

// The wait in milliseconds given to each exchange; the programming and erase commands get the
// longer values.
constexpr std::uint32_t kSetIspAllowanceMs = 100;
constexpr std::uint32_t kReadEpldTypeAllowanceMs = 100;
constexpr std::uint32_t kReadFuseRowAllowanceMs = 100;
constexpr std::uint32_t kProgramFuseRowAllowanceMs = 300;
constexpr std::uint32_t kReadUesAllowanceMs = 100;
constexpr std::uint32_t kProgramUesAllowanceMs = 300;
constexpr std::uint32_t kEraseEpldAllowanceMs = 600;

// Echo, then the programmed reading and the erased reading of the row.
constexpr std::int32_t kFuseRowReplyBytes = 1 + 2 * kFuseRowChars;
// The echo byte plus 120 UES characters, 121 bytes in all.
constexpr std::int32_t kUesReplyBytes = 1 + kUesBitChars;

// Copies exactly `count` characters, one byte each, and ignores any beyond that. A short text
// throws before any byte is written or sent. The return value is the position just past the last
// byte, continuing the cursor chain.
std::uint8_t* PutText(std::uint8_t* p, const std::string& text, std::size_t count,
                      const char* what) {
  if (text.size() < count) throw std::invalid_argument(what);
  return std::transform(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(count), p,
                        [](char c) { return static_cast<std::uint8_t>(c); });
}

}  // namespace

// The loader's reply content is not examined; any reply counts as success.
StatusCode LoaderSetIsp(LoaderLink& link, bool on) {
  std::uint8_t* p = PutU8(link.loaderRequest.data(), CMD_SET_ISP);
  p = PutU8(p, on ? 1 : 0);  // the loader's modes: 1 on, 0 off
  return detail::ExchangeIgnoringReply(link, p, kSetIspAllowanceMs);
}

StatusCode LoaderReadEpldType(LoaderLink& link, std::uint8_t& deviceType) {
  const std::int32_t replyLength = detail::ExchangeRequest(
      link, PutU8(link.loaderRequest.data(), CMD_READ_EPLD_TYPE), kReadEpldTypeAllowanceMs);
  if (replyLength < 0) return replyLength;
  // A reply too short to carry a type names no device that anyone accepts.
  deviceType = replyLength >= 2 ? link.loaderReply[1] : 0;
  return kOk;
}

StatusCode LoaderReadFuseRow(LoaderLink& link, std::uint8_t row, std::string& programmed,
                             std::string& erased) {
  std::uint8_t* p = PutU8(link.loaderRequest.data(), CMD_READ_FUSE_ROW);
  p = PutU8(p, row);
  const std::int32_t replyLength = detail::ExchangeRequest(link, p, kReadFuseRowAllowanceMs);
  if (replyLength < 0) return replyLength;
  // The reply must be exactly 481 bytes; any other length is a bad reply and leaves both outputs
  // untouched.
  if (replyLength != kFuseRowReplyBytes) return kLoaderBadReply;

  const std::uint8_t* first = link.loaderReply.data() + 1;
  const std::uint8_t* second = first + kFuseRowChars;
  // Both texts are built before either output is assigned, so a throw while copying leaves both
  // outputs as they were.
  std::string programmedText(first, second);
  std::string erasedText(second, second + kFuseRowChars);
  programmed = std::move(programmedText);
  erased = std::move(erasedText);
  return kOk;
}

// The request is the command byte, the row number and 240 text bytes, 242 in all.
StatusCode LoaderProgramFuseRow(LoaderLink& link, std::uint8_t row, const std::string& rowText) {
  std::uint8_t* p = PutU8(link.loaderRequest.data(), CMD_PROGRAM_FUSE_ROW);
  p = PutU8(p, row);
  p = PutText(p, rowText, kFuseRowChars, "fuse row text shorter than 240 characters");
  return detail::ExchangeIgnoringReply(link, p, kProgramFuseRowAllowanceMs);
}

StatusCode LoaderReadUes(LoaderLink& link, std::string& text) {
  const std::int32_t replyLength = detail::ExchangeRequest(
      link, PutU8(link.loaderRequest.data(), CMD_READ_UES), kReadUesAllowanceMs);
  if (replyLength < 0) return replyLength;
  // Anything but exactly 121 bytes is a bad reply, and `text` is left unchanged.
  if (replyLength != kUesReplyBytes) return kLoaderBadReply;

  const std::uint8_t* first = link.loaderReply.data() + 1;
  text.assign(first, first + kUesBitChars);
  return kOk;
}

StatusCode LoaderProgramUes(LoaderLink& link, const std::string& bitText) {
  std::uint8_t* p = PutU8(link.loaderRequest.data(), CMD_PROGRAM_UES);
  p = PutText(p, bitText, kUesBitChars, "UES text shorter than 120 characters");
  return detail::ExchangeIgnoringReply(link, p, kProgramUesAllowanceMs);
}

// The bulk erase takes a single command byte and has the longest allowance, 600 ms.
StatusCode LoaderEraseEpld(LoaderLink& link) {
  return detail::ExchangeIgnoringReply(link, PutU8(link.loaderRequest.data(), CMD_ERASE_EPLD),
                                       kEraseEpldAllowanceMs);
}

}  // namespace quorv
