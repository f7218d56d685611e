#include "actions/probe_start.h"

#include "loader/commands.h"

namespace quorv {

StartResult StartProbeFirmware(LoaderLink& link) {
  StartResult result;
  const StatusCode rc = LoaderStartFirmware(link);
  if (rc == kOk || rc == kLinkNoReply) {
    result.sent = true;
    result.replied = rc == kOk;
    return result;
  }
  result.failure = ProbeFailure{rc, "starting the firmware", std::nullopt, {}};
  return result;
}

}  // namespace quorv
