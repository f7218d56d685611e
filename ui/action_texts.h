// The status lines and boxes of the erase, network setup and start actions,
// the same in the dialog and the command-line tool.
#pragma once

#include <string>

#include "actions/address_check.h"

namespace quorv {

inline constexpr const char* kEraseQuestion = "Erase Flash and EPLD?";
inline constexpr const char* kErasingText = "Erasing Flash and EPLD ...";
inline constexpr const char* kErasingFlashText = "Erasing all flash sectors ...";
inline constexpr const char* kErasePassedText = "Erasing Flash and EPLD passed!";
inline constexpr const char* kEraseFailedText = "Erasing Flash and EPLD failed!";

inline constexpr const char* kWritingSetupText = "Writing setup data ....";
inline constexpr const char* kSetupPassedText = "Writing setup data passed";
inline constexpr const char* kSetupFailedText = "Writing setup data failed!";
inline constexpr const char* kTransferFailedText = "Transfer failed!";
inline constexpr const char* kTransferFailedCaption = "Error";

inline constexpr const char* kStartingFirmwareText = "Starting firmware please wait....";

inline constexpr const char* kInvalidIpText = "Invalid IP address!";

// The box that refuses an address text in the dialog: the length box, the IP
// address box, or the field's label with what a text must be.
std::string AddressRefusalBox(const AddressRefusal& refusal);
// The reason the command-line tool gives after the field's name.
std::string AddressRefusalReason(const AddressRefusal& refusal);
// "IP address", "subnet mask", "gateway".
std::string AddressFieldName(SetupField field);

}  // namespace quorv
