#include "actions/probe_connect.h"

#include <string>

#include "link/link_startup.h"
#include "loader/commands.h"

namespace quorv {
namespace {

// What the last attempt met, with the number of attempts really made. The
// status code's own meaning speaks of one exchange, while connecting tries
// every line speed before it can identify the probe.
std::string NoReplyDetail(StatusCode rc, bool linkOpened, int attempts, const LoaderLink& link) {
  const std::string tries = AttemptCount(attempts);
  if (rc == kLoaderBusy) return "the loader answered but stayed busy in " + tries;
  // A loader did answer: it named a speed that the port refused or it then kept quiet at.
  if (rc == kLinkSpeedSwitchFailed && link.namedSpeed != 0) {
    const std::string named = "the loader named " + std::to_string(link.namedSpeed) + " bit/s";
    return named +
           (link.namedSpeedRefused ? ", which the port refused"
                                   : " and did not answer at that speed") +
           ", in " + tries;
  }
  if (!linkOpened) return "no loader answered at any line speed in " + tries;
  return "the loader answered at start-up but not to identify, in " + tries;
}

ActionFailure ConnectFailure(StatusCode status, std::string detail) {
  ActionFailure failure;
  failure.status = status;
  failure.step = "connecting";
  failure.detail = std::move(detail);
  return failure;
}

}  // namespace

std::string AttemptCount(int attempts) {
  return attempts == 1 ? "1 attempt" : std::to_string(attempts) + " attempts";
}

ConnectResult ConnectProbe(LoaderLink& link, const ConnectPolicy& policy) {
  ConnectResult result;
  result.identifyStart = std::chrono::steady_clock::now();
  StatusCode rc = kLinkNoReply;
  ProbeIdentity identity;
  while (result.attempts < policy.attempts && !StopRequested(link)) {
    ++result.attempts;
    rc = policy.open(link);
    if (rc == kPortOpenFailed && policy.giveUpWhenPortFails &&
        link.lastOpenFailure.kind != PortOpenError::kNone) {
      // Missing, forbidden or taken: trying again cannot help.
      ActionFailure failure = ConnectFailure(rc, {});
      failure.step = "opening the port";
      failure.openFailure = link.lastOpenFailure;
      result.failure = std::move(failure);
      result.portFailed = true;
      return result;
    }
    result.linkOpened = rc == kOk;
    result.identifyStart = std::chrono::steady_clock::now();
    if (rc == kOk && StopRequested(link)) rc = kStopped;
    if (rc == kOk) rc = LoaderIdentify(link, identity);
    if (rc == kOk) break;
    LinkClose(link);
    if (rc == kStopped || StopRequested(link)) break;
    if (policy.onFailedAttempt) policy.onFailedAttempt(rc, result.attempts);
  }

  if (rc != kOk && StopRequested(link)) {
    LinkClose(link);
    result.failure = ConnectFailure(kStopped, "stopped before anything on the probe changed");
    return result;
  }
  if (rc != kOk) {
    ActionFailure failure =
        ConnectFailure(rc, NoReplyDetail(rc, result.linkOpened, result.attempts, link));
    failure.openFailure = link.lastOpenFailure;
    result.failure = std::move(failure);
    return result;
  }
  result.identity = identity;
  if (identity.loaderVersion == 0) {
    LinkClose(link);
    result.noProbe = true;
    // No status code belongs to it: the exchanges themselves went well.
    ActionFailure failure = ConnectFailure(kOk,
                                           "the device on this port answered but gave no "
                                           "probe identity");
    failure.step = "identifying";
    result.failure = std::move(failure);
  }
  return result;
}

VersionsResult ReadProbeVersions(LoaderLink& link, const ProbeIdentity& known) {
  VersionsResult result;
  ProbeIdentity now = known;
  const StatusCode rc = LoaderIdentify(link, now);
  if (rc != kOk) {
    result.identity = known;
    result.failure = FailedStep(rc, "reading the current versions");
    return result;
  }
  result.identity = now;
  return result;
}

}  // namespace quorv
