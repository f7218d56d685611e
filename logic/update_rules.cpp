/*
 * Small update rules: the signature text for a logic version, the logic image base taken from the
 * serial text, and whether either image kind is due.
 */
#include "logic/update_rules.h"

#include "firmware/image_catalogue.h"
#include "loader/identity.h"

namespace quorv {

std::string MakeUesText(std::uint16_t newestLogic) {
  return std::string("B6001E") + '7' + FormatVersionDigits(newestLogic);
}

std::string_view JedecBaseName(std::string_view serialText) {
  if (serialText.size() == 10 && serialText.back() == 'C') return kLogicImageBaseAlt;
  return kLogicImageBase;
}

bool UpdateRuleEnabled(std::uint16_t newestFirmware, std::uint16_t firmwareVersion,
                       std::uint16_t newestLogic, std::uint16_t logicVersion) {
  // A newest version of 0 (none found) still counts as due whenever the probe reports a non-zero
  // version.
  return VersionDue(newestFirmware, firmwareVersion) || VersionDue(newestLogic, logicVersion);
}

}  // namespace quorv
