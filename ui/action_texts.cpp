/*
 * Builds the texts that refuse an address: the dialog's box and the command-line reason. Both
 * check whether the text was too long before looking at the field. In each field switch the
 * gateway case breaks out to the text after the switch, so any field other than IP or mask gets
 * the gateway wording.
 */
#include "ui/action_texts.h"

namespace quorv {
namespace {

constexpr const char* kDottedQuadRule = "not a dotted quad a.b.c.d of numbers 0..255";

std::string LengthText() {
  return "Please enter no more than " + std::to_string(kAddressMaxChars) + " characters.";
}

}  // namespace

std::string AddressFieldName(SetupField field) {
  switch (field) {
    case SetupField::kIp:
      return "IP address";
    case SetupField::kMask:
      return "subnet mask";
    case SetupField::kGateway:
      break;
  }
  return "gateway";
}

std::string AddressRefusalBox(const AddressRefusal& refusal) {
  // A too-long text gets the length box whatever the field, with its limit taken from
  // kAddressMaxChars.
  if (refusal.reason == AddressRefusal::Reason::kTooLong) return LengthText();
  switch (refusal.field) {
    case SetupField::kIp:
      return kInvalidIpText;
    case SetupField::kMask:
      return std::string("Subnet Mask: ") + kDottedQuadRule;
    case SetupField::kGateway:
      break;
  }
  return std::string("Default Gateway: ") + kDottedQuadRule;
}

std::string AddressRefusalReason(const AddressRefusal& refusal) {
  if (refusal.reason == AddressRefusal::Reason::kTooLong) {
    return "longer than " + std::to_string(kAddressMaxChars) + " characters";
  }
  if (refusal.field == SetupField::kIp) {
    return std::string(kInvalidIpText) +
           " (a dotted quad a.b.c.d of numbers 0..255, not 255.255.255.255)";
  }
  return kDottedQuadRule;
}

}  // namespace quorv
