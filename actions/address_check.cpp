/*
 * Checks the three address texts of the network setup in a fixed order and stops at the first
 * refusal, so a caller learns of one field and one reason at a time.
 */
#include "actions/address_check.h"

#include <algorithm>

#include "netsetup/dotted_quad.h"

namespace quorv {

std::size_t AddressTextChars(const std::string& text) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" counts as
  // one character, as an edit box counts it.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

std::optional<AddressRefusal> CheckNetworkAddresses(const NetworkAddresses& addresses) {
  using Reason = AddressRefusal::Reason;
  const std::pair<SetupField, const std::string*> fields[] = {
      {SetupField::kIp, &addresses.ip},
      {SetupField::kMask, &addresses.mask},
      {SetupField::kGateway, &addresses.gateway}};
  for (const auto& [field, text] : fields) {
    if (AddressTextChars(*text) > kAddressMaxChars) return AddressRefusal{field, Reason::kTooLong};
  }
  if (ParseDottedQuad(addresses.ip) == -1)
    return AddressRefusal{SetupField::kIp, Reason::kNotAddress};
  for (const auto& [field, text] : {fields[1], fields[2]}) {
    if (ParseDottedQuad(*text) == -1 && *text != kFixedFourthAddress) {
      return AddressRefusal{field, Reason::kNotAddress};
    }
  }
  return std::nullopt;
}

}  // namespace quorv
