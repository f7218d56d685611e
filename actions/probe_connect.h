// Connect: open the link (the loader's speed search included) and identify
// the probe, in as many attempts as the front end allows.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "actions/action_result.h"
#include "link/loader_link.h"
#include "loader/identity.h"

namespace quorv {

// The front end's part of connecting.
struct ConnectPolicy {
  int attempts = 1;
  // Opens the link for one attempt, at the port and speed the front end chose.
  std::function<StatusCode(LoaderLink&)> open;
  // A port that cannot be opened at all (missing, forbidden, taken) ends the
  // attempts at once instead of trying again.
  bool giveUpWhenPortFails = false;
  // Told after each failed attempt that was not stopped (1-based attempt).
  std::function<void(StatusCode status, int attempt)> onFailedAttempt;
};

struct ConnectResult {
  // What the device said about itself; also set when it said it is no probe.
  std::optional<ProbeIdentity> identity;
  // None: connected to a probe, the link open. Otherwise the link is closed.
  std::optional<ActionFailure> failure;
  bool noProbe = false;     // it answered as loader version 0: no probe is there
  bool portFailed = false;  // the port could not be opened at all (giveUpWhenPortFails)
  int attempts = 0;         // the attempts made, the last one included
  bool linkOpened = false;  // in the last attempt
  std::chrono::steady_clock::time_point identifyStart;  // of the last attempt

  bool Connected() const { return !failure; }
};

// Every attempt opens the link and identifies; a failed one closes the link.
// A stop request is honoured before each attempt and between opening and
// identifying, and ends with kStopped: nothing that changes the probe was sent.
ConnectResult ConnectProbe(LoaderLink& link, const ConnectPolicy& policy);

// "1 attempt", "3 attempts": how the connect failures count their tries.
std::string AttemptCount(int attempts);

// The probe's versions read again on a link already open (the dialog's
// Current): `known` with what the probe reports now. A reply that is no
// identity reads as versions 0 with `known`'s serial number kept.
struct VersionsResult {
  ProbeIdentity identity;
  std::optional<ActionFailure> failure;  // "reading the current versions"
};
VersionsResult ReadProbeVersions(LoaderLink& link, const ProbeIdentity& known);

}  // namespace quorv
