/*
 * Turns a port-open failure into the short phrase users see and, on POSIX, finds the group that
 * owns a device file so the join hint can name it. Windows gets its own wording for a denied port
 * and no hint.
 */
#include "link/open_failure_text.h"

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#endif

namespace quorv {

std::string_view PortOpenErrorText(PortOpenError kind) {
  switch (kind) {
    case PortOpenError::kNotFound:
      return "no such device";
    case PortOpenError::kPermissionDenied:
#ifdef _WIN32
      return "access denied";  // as Windows itself says it
#else
      return "permission denied";
#endif
    case PortOpenError::kInUse:
      return "in use by another program";
    case PortOpenError::kNotSerial:
      return "not a serial port";
    case PortOpenError::kNoHardware:
      return "no serial hardware answers behind it";
    case PortOpenError::kConfigFailed:
      return "cannot be set up as a serial port";
    // kNone and kOther both fall through to the generic phrase after the switch.
    case PortOpenError::kNone:
    case PortOpenError::kOther:
      break;
  }
  return "cannot be opened";
}

std::string GroupJoinHint(const std::string& group) {
#ifdef _WIN32
  (void)group;
  return {};
#else
  return "add your user to the " + group + " group and log in again";
#endif
}

std::string DeviceGroupName(const std::string& path) {
#ifndef _WIN32
  struct stat info {};
  // A failed stat or getgrgid, an empty path or a root-owned device all end in the "dialout"
  // fallback.
  if (!path.empty() && stat(path.c_str(), &info) == 0) {
    if (const group* owner = getgrgid(info.st_gid); owner && owner->gr_name) {
      std::string name = owner->gr_name;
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
