// The system's own words for a Win32 error code, for messages that keep the
// operating system's reason.
#pragma once

#include <string>

namespace quorv {

// FormatMessage's text without its trailing line end; "system error N" when
// the system has none.
std::string SystemMessage(unsigned long error);

}  // namespace quorv
