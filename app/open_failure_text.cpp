#include "app/open_failure_text.h"

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#endif

namespace quorv {
namespace {

std::string WithDetail(std::string text, const std::string& detail) {
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

}  // namespace

std::string OpenFailureText(const std::string& portName, const PortOpenFailure& failure,
                            const std::string& deviceGroup) {
  if (portName.empty()) return "No serial port is selected.";
  const std::string name = portName + ": ";
  switch (failure.kind) {
    case PortOpenError::kNotFound:
      return name + "no such device";
    case PortOpenError::kPermissionDenied:
#ifdef _WIN32
      (void)deviceGroup;  // Windows grants ports to no group
      return name + "access denied";
#else
      return name + "permission denied; add your user to the " + deviceGroup +
             " group and log in again";
#endif
    case PortOpenError::kInUse:
      return name + "in use by another program";
    case PortOpenError::kNotSerial:
      return name + "not a serial port";
    case PortOpenError::kConfigFailed:
      return WithDetail(name + "cannot be set up as a serial port", failure.detail);
    case PortOpenError::kNone:
    case PortOpenError::kOther:
      break;
  }
  return WithDetail(name + "cannot be opened", failure.detail);
}

std::string DeviceGroupName(const std::string& path) {
#ifndef _WIN32
  struct stat info {};
  if (!path.empty() && stat(path.c_str(), &info) == 0) {
    if (const group* owner = getgrgid(info.st_gid); owner && owner->gr_name) {
      const std::string name = owner->gr_name;
      // A device that only root may use gives no group worth joining.
      if (name != "root") return name;
    }
  }
#else
  (void)path;
#endif
  return "dialout";
}

}  // namespace quorv
