/*
 * Builds the sentence shown for a failed port open from the port name, the failure kind and, for
 * some kinds, a group hint or the system's detail.
 */
#include "app/open_failure_text.h"

namespace quorv {

std::string OpenFailureText(const std::string& portName, const PortOpenFailure& failure,
                            const std::string& deviceGroup) {
  // An empty name wins over any failure kind.
  if (portName.empty()) return "No serial port is selected.";
  std::string text = portName + ": " + std::string(PortOpenErrorText(failure.kind));
  switch (failure.kind) {
    case PortOpenError::kPermissionDenied:
      if (const std::string hint = GroupJoinHint(deviceGroup); !hint.empty()) text += "; " + hint;
      return text;
    case PortOpenError::kNotFound:
    case PortOpenError::kInUse:
    case PortOpenError::kNotSerial:
    case PortOpenError::kNoHardware:
      return text;
    case PortOpenError::kConfigFailed:
    case PortOpenError::kNone:
    case PortOpenError::kOther:
      break;
  }
  // Reached only for kConfigFailed, kNone and kOther; an empty detail adds nothing.
  if (!failure.detail.empty()) text += " (" + failure.detail + ")";
  return text;
}

}  // namespace quorv
