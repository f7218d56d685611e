// Commands about the probe as a whole: who it is, and leaving the loader.
#include <cstddef>
#include <string>
#include <utility>

#include "link/port.h"
#include "loader/codec.h"
#include "loader/command_exchange.h"
#include "loader/commands.h"

namespace quorv {
namespace {

constexpr std::uint32_t kQueryStateAllowanceMs = 10;
constexpr std::uint32_t kIdentifyAllowanceMs = 1000;
constexpr std::uint32_t kStartFirmwareAllowanceMs = 200;
// How long a loader that answers the state query with 'r' is left alone.
constexpr std::uint32_t kBusyLoaderWaitMs = 1000;

constexpr std::int32_t kShortIdentifyReply = 15;  // 8 serial characters
constexpr std::int32_t kLongIdentifyReply = 17;   // 10 serial characters
constexpr std::size_t kSerialOffset = 7;

}  // namespace

StatusCode LoaderIdentify(LoaderLink& link, std::uint16_t& loaderVersion,
                          std::uint16_t& firmwareVersion, std::uint16_t& logicVersion,
                          std::string& serialNumber) {
  const std::uint8_t* reply = link.loaderReply.data();

  std::int32_t length = detail::ExchangeRequest(
      link, PutU8(link.loaderRequest.data(), CMD_QUERY_STATE), kQueryStateAllowanceMs);
  if (length < 0) return length;
  if (length >= 1 && reply[0] == CMD_QUERY_STATE) {
    DelayMs(link, kBusyLoaderWaitMs);
    return kLoaderBusy;
  }

  length = detail::ExchangeRequest(link, PutU8(link.loaderRequest.data(), CMD_IDENTIFY),
                                   kIdentifyAllowanceMs);
  if (length < 0) return length;
  if (length != kShortIdentifyReply && length != kLongIdentifyReply) {
    // Something answered, but not with an identity: callers see loader version 0.
    loaderVersion = 0;
    firmwareVersion = 0;
    logicVersion = 0;
    return kOk;
  }
  if (reply[0] != CMD_IDENTIFY) return kLoaderBadReply;

  std::uint16_t loaderWord = 0;
  std::uint16_t firmwareWord = 0;
  std::uint16_t logicWord = 0;
  const std::uint8_t* p = GetU16BE(reply + 1, loaderWord);
  p = GetU16BE(p, firmwareWord);
  GetU16BE(p, logicWord);
  // Every byte is a character, a zero byte included.
  std::string serial(reply + kSerialOffset, reply + length);

  loaderVersion = loaderWord;
  firmwareVersion = DecodeFirmwareVersion(firmwareWord);
  logicVersion = DecodeLogicVersion(logicWord);
  serialNumber = std::move(serial);
  return kOk;
}

StatusCode LoaderIdentify(LoaderLink& link, ProbeIdentity& identity) {
  return LoaderIdentify(link, identity.loaderVersion, identity.firmwareVersion,
                        identity.logicVersion, identity.serialNumber);
}

StatusCode LoaderStartFirmware(LoaderLink& link) {
  return detail::ExchangeIgnoringReply(link, PutU8(link.loaderRequest.data(), CMD_START_FIRMWARE),
                                       kStartFirmwareAllowanceMs);
}

}  // namespace quorv
