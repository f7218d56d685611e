/*
 * Sends the start command once and sorts its status: kOk is sent and answered, kLinkNoReply sent
 * unanswered, anything else a failure.
 */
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
  result.failure = FailedStep(rc, "starting the firmware");
  return result;
}

}  // namespace quorv
