// erase: the EPLD, then every flash sector, as the dialog's Erase does.
#include <chrono>
#include <cstdio>
#include <iostream>

#include "cli/commands.h"
#include "cli/outcome_record.h"
#include "cli/port_runner.h"
#include "cli/terminal.h"
#include "firmware/flash_programming.h"
#include "logic/epld_steps.h"

namespace quorv::cli {
namespace {

bool Confirmed(const std::vector<std::string>& ports) {
  std::string list;
  for (const std::string& port : ports) list += (list.empty() ? "" : ", ") + port;
  std::fprintf(stderr, "Erase Flash and EPLD? This erases the firmware, the logic and the "
                       "network setup of the probe on %s. [y/N] ", list.c_str());
  std::fflush(stderr);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
}

// --dry-run: the probe is identified and told what an erase would take; nothing is sent
// that changes it.
void ErasePlan(PortSession& session, PortOutcome& outcome) {
  if (auto failure = session.Connect()) {
    outcome.failure = failure;
    return;
  }
  const ProbeIdentity& identity = session.identity();
  AddIdentity(outcome.json, identity, "before");
  outcome.json["dryRun"] = true;
  outcome.json["plan"] = {{"epld", true}, {"flash", true}};
  outcome.text = session.port() + ": would erase the EPLD (logic " +
                 FormatVersion(identity.logicVersion) + ") and every flash sector (firmware " +
                 FormatVersion(identity.firmwareVersion) + ", network setup); only the boot "
                 "loader would stay\n";
}

void EraseProbe(PortSession& session, PortOutcome& outcome) {
  if (auto failure = session.Connect()) {
    outcome.failure = failure;
    return;
  }
  AddIdentity(outcome.json, session.identity(), "before");
  LoaderLink& link = session.link();
  ConsoleUi& ui = session.ui();
  ui.SetStatusText("Erasing Flash and EPLD ...");
  const LogicResult epld = EraseEpldChain(link, ui.Steps());
  if (epld.status == kStopped) {
    // Stopped before the first erase: the probe is as it was.
    ui.SetStatusText("Erasing Flash and EPLD failed!");
    outcome.json.update({{"erased", false}, {"epldErased", false}, {"flashErased", false}});
    outcome.failure = NotStartedFailure("erasing the EPLD", "the EPLD and the flash are");
    return;
  }
  const bool epldErased = epld.status == kOk;
  // Still in ISP mode, the EPLD is not left as an erase leaves it.
  const bool ispLeft = epld.ispLeave == kOk;

  // The flash is erased whatever the EPLD steps gave, unless a stop was
  // asked for: it is then left as it was.
  if (!StopRequested(link)) ui.SetStatusText("Erasing all flash sectors ...");
  const auto start = std::chrono::steady_clock::now();
  const StatusCode flash = EraseAllSectors(link);
  if (flash != kStopped) ui.LogTimed("flash erase", flash == kOk, start);
  if (flash == kOk && epldErased && ispLeft) {
    ui.SetStatusText("Erasing Flash and EPLD passed!");
    outcome.text = session.port() + ": flash and EPLD erased\n";
    outcome.json["erased"] = true;
    return;
  }
  ui.SetStatusText("Erasing Flash and EPLD failed!");
  outcome.json.update(
      {{"erased", false}, {"epldErased", epldErased}, {"flashErased", flash == kOk}});
  if (!ispLeft) outcome.json["ispLeft"] = false;
  constexpr const char* kStillInIsp = "the EPLD was erased but may still be in ISP mode";
  if (flash != kOk) {
    outcome.failure = session.OperationFailure("erasing the flash", flash);
    if (!epldErased) {
      outcome.failure->detail = "the EPLD erase failed too: " + epld.message;
    } else if (!ispLeft) {
      outcome.failure->detail = kStillInIsp;
    } else if (flash == kStopped) {
      outcome.failure->detail = "not started; the flash is as before, the EPLD was erased";
    }
    return;
  }
  if (!epldErased) {
    outcome.failure = MakeFailure(kExitProbeOperation, "erasing the EPLD", epld.message,
                                  "the flash sectors were erased");
    return;
  }
  outcome.failure = StatusFailure(kExitProbeOperation, "leaving ISP mode", epld.ispLeave);
  outcome.failure->detail = std::string(kStillInIsp) + "; the flash sectors were erased";
  outcome.failure->hint = "power the probe off and on";
}

}  // namespace

ProbeCommand PrepareErase(const Invocation& inv) {
  return {inv.erase.dryRun ? PortJob(ErasePlan) : PortJob(EraseProbe), -1};
}

int RunErase(const Invocation& inv, Console& console) {
  if (const int bad = CheckPortCount(inv, true); bad >= 0) return bad;
  if (!inv.erase.dryRun && !inv.erase.yes) {
    if (!IsTerminal(stdin)) {
      std::fputs("error: erase needs --yes when its input is not a terminal; nothing was "
                 "erased\n", stderr);
      return kExitUsage;
    }
    if (!Confirmed(inv.global.ports)) {
      std::fputs("nothing erased\n", stderr);
      return kExitUsage;
    }
  }
  const auto outcomes = RunOnPorts(inv.global, console, PrepareErase(inv).job);
  PrintOutcomeRecord("erase", outcomes, inv.global.json);
  return CombinedExit(outcomes);
}

}  // namespace quorv::cli
