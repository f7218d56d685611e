// Why a serial port could not be opened, in the words the dialog and quorvctl
// both use, and the group a user must join to be allowed the device.
#pragma once

#include <string>
#include <string_view>

#include "link/serial_device.h"

namespace quorv {

// A short phrase for the reason: "no such device", "permission denied"
// ("access denied" on Windows), ...;
// the operating system's own text is for the caller to add.
std::string_view PortOpenErrorText(PortOpenError kind);

// "add your user to the GROUP group and log in again", for a device that
// `group` may use; empty on Windows, which grants ports to no group.
std::string GroupJoinHint(const std::string& group);

// The group owning the device file, or "dialout" when it cannot be told.
std::string DeviceGroupName(const std::string& path);

}  // namespace quorv
