// erase: the EPLD, then every flash sector, as the dialog's Erase does.
#include <cstdio>
#include <iostream>

#include "cli/commands.h"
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

void EraseProbe(PortSession& session, PortOutcome& outcome) {
  if (auto failure = session.Connect()) {
    outcome.failure = failure;
    return;
  }
  LoaderLink& link = session.link();
  ConsoleUi& ui = session.ui();
  ui.SetStatusText("Erasing Flash and EPLD ...");
  const bool epldOk = EraseEpldChain(link, ui) == kOk;
  // A failed step always has its box, and before the one leaving ISP mode
  // may add: the first message is the cause.
  const std::vector<std::string> epldMessages = ui.TakeMessages();

  // The flash is erased whatever the EPLD steps gave, unless a stop was
  // asked for: it is then left as it was.
  StatusCode flash = kStopped;
  if (!StopRequested(link)) {
    ui.SetStatusText("Erasing all flash sectors ...");
    flash = EraseAllSectors(link);
  }
  if (flash == kOk && epldOk) {
    ui.SetStatusText("Erasing Flash and EPLD passed!");
    outcome.text = session.port() + ": flash and EPLD erased\n";
    outcome.json = {{"erased", true}};
    return;
  }
  ui.SetStatusText("Erasing Flash and EPLD failed!");
  outcome.json = {{"erased", false}, {"epldErased", epldOk}, {"flashErased", flash == kOk}};
  if (flash != kOk) {
    outcome.failure = session.OperationFailure("erasing the flash", flash);
    if (!epldOk && !epldMessages.empty()) {
      outcome.failure->detail = "the EPLD erase failed too: " + epldMessages.front();
    } else if (flash == kStopped) {
      outcome.failure->detail = epldOk ? "not started; the flash is as before, the EPLD was erased"
                                       : "not started; the flash is as before";
    }
    return;
  }
  outcome.failure = MakeFailure(kExitProbeOperation, "erasing the EPLD",
                                epldMessages.empty() ? "" : epldMessages.front(),
                                "the flash sectors were erased");
}

}  // namespace

int RunErase(const Invocation& inv, Console& console) {
  if (const int bad = CheckPortCount(inv, true); bad >= 0) return bad;
  if (!inv.erase.yes) {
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
  const auto outcomes = RunOnPorts(inv.global, console, EraseProbe);
  PrintOutcomes(outcomes, inv.global.json);
  return CombinedExit(outcomes);
}

}  // namespace quorv::cli
