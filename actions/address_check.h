// The address texts of the network setup, checked before anything is sent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace quorv {

// The dialog's address boxes take at most this many characters.
inline constexpr std::size_t kAddressMaxChars = 15;
// The setup block always carries this fourth address and an empty name.
inline constexpr const char* kFixedFourthAddress = "255.255.255.255";

enum class SetupField { kIp, kMask, kGateway };

struct NetworkAddresses {
  std::string ip;
  std::string mask;
  std::string gateway;
};

struct AddressRefusal {
  enum class Reason {
    kTooLong,     // more than kAddressMaxChars characters
    kNotAddress,  // no dotted quad; for the IP address, also 255.255.255.255
  };
  SetupField field = SetupField::kIp;
  Reason reason = Reason::kTooLong;
};

// Characters as an edit box counts them, not UTF-8 bytes.
std::size_t AddressTextChars(const std::string& text);

// The first text refused: any too long (in the order IP, mask, gateway), then
// an IP address that does not parse, then a mask or gateway that is neither
// a dotted quad nor 255.255.255.255. All ones is also the parser's mark for a
// refused text, so it is no address for the probe itself; as mask or gateway
// the probe would get all ones for any other text, so those are refused
// rather than changed.
std::optional<AddressRefusal> CheckNetworkAddresses(const NetworkAddresses& addresses);

}  // namespace quorv
