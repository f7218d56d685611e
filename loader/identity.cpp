#include "loader/identity.h"

namespace quorv {
namespace {

constexpr std::uint16_t kHighestVersion = 255;

// The three decimal digits of a version from 1 to 255.
void PutDigits(std::string& text, std::uint16_t version) {
  text += static_cast<char>('0' + version / 100);
  text += static_cast<char>('0' + version % 100 / 10);
  text += static_cast<char>('0' + version % 10);
}

}  // namespace

std::uint16_t DecodeFirmwareVersion(std::uint16_t raw) {
  // Firmware words carry 0x25 in the high byte, sometimes with both top bits
  // set as well (0xE5). All arithmetic wraps at 16 bits, so words below
  // 0x2500 wrap to large values and decode to 0 like every other stranger.
  if (raw >= 0xC000) raw = static_cast<std::uint16_t>(raw + 0x4000);
  const auto version = static_cast<std::uint16_t>(raw - 0x2500);
  return version > kHighestVersion ? 0 : version;
}

std::uint16_t DecodeLogicVersion(std::uint16_t raw) {
  const auto version = static_cast<std::uint16_t>(raw - 7000);
  return version > 999 ? 0 : version;
}

std::string FormatVersion(std::uint16_t version) {
  if (version == 0 || version > kHighestVersion) return "unknown";
  std::string text;
  PutDigits(text, version);
  text.insert(1, 1, '.');
  return text;
}

std::string FormatVersionDigits(std::uint16_t version) {
  if (version == 0 || version > kHighestVersion) return "000";
  std::string text;
  PutDigits(text, version);
  return text;
}

std::string MakeMacText(std::string_view serialNumber) {
  std::string text(VENDOR_MAC_PREFIX);
  text += serialNumber.substr(0, 6);
  return text;
}

}  // namespace quorv
