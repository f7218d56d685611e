// erase: the EPLD, then every flash sector, as the dialog's Erase does.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "actions/probe_erase.h"
#include "cli/action_failure.h"
#include "cli/command_spec.h"
#include "cli/commands.h"
#include "cli/outcome_record.h"
#include "cli/port_runner.h"
#include "cli/terminal.h"
#include "ui/action_texts.h"

namespace quorv::cli {
namespace {

constexpr std::string_view kFooter = R"(
The EPLD is erased first (ISP mode is always left afterwards), then every flash
sector, also when an EPLD step failed. The probe keeps only its boot loader.
Without --yes the command asks on a terminal, and refuses with exit status 2
when its input is not a terminal.)";

// The two flags are stored in inv.erase; with neither set, RunErase asks on the terminal before
// any port is touched.
void AddEraseOptions(CLI::App& command, Invocation& inv) {
  command.add_flag("-y,--yes", inv.erase.yes, "do not ask for confirmation");
  command.add_flag("--dry-run", inv.erase.dryRun,
                   "connect, identify and tell what would be erased; erase nothing "
                   "(needs no --yes)");
}

// The question goes to stderr so that stdout carries only the results. Only an exact y, Y, yes,
// Yes or YES counts as consent; an empty line, any other word or end of input is a refusal. For
// the ports COM3 and COM4 the list reads "COM3, COM4".
bool Confirmed(const std::vector<std::string>& ports) {
  std::string list;
  for (const std::string& port : ports) list += (list.empty() ? "" : ", ") + port;
  std::fprintf(stderr,
               "%s This erases the firmware, the logic and the network setup of the probe "
               "on %s. [y/N] ",
               kEraseQuestion, list.c_str());
  // Flushed so that the question is visible before getline waits for the answer.
  std::fflush(stderr);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
}

// --dry-run: the probe is identified and told what an erase would take; nothing is sent
// that changes it.
void ErasePlan(PortSession& session, PortOutcome& outcome) {
  // Connect returns a failure only when it could not reach or identify the probe; then nothing
  // else is recorded for this port.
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
                 FormatVersion(identity.firmwareVersion) +
                 ", network setup); only the boot "
                 "loader would stay\n";
}

void EraseOnPort(PortSession& session, PortOutcome& outcome) {
  if (auto failure = session.Connect()) {
    outcome.failure = failure;
    return;
  }
  AddIdentity(outcome.json, session.identity(), "before");
  ConsoleUi& ui = session.ui();
  ui.SetStatusText(kErasingText);
  // The clock starts here so that it always holds a value; the callback restarts it, so the logged
  // time covers only the flash part of the erase.
  auto flashStart = std::chrono::steady_clock::now();
  const EraseResult result = EraseProbe(session.link(), ui.Steps(), [&] {
    ui.SetStatusText(kErasingFlashText);
    flashStart = std::chrono::steady_clock::now();
  });
  const bool flashErased = result.flash == PartOutcome::kErased;
  // A flash step that was never reached gets no timing line.
  if (result.flash != PartOutcome::kNotAttempted) {
    ui.LogTimed("flash erase", flashErased, flashStart);
  }
  ui.SetStatusText(result.Passed() ? kErasePassedText : kEraseFailedText);
  if (result.Passed()) {
    outcome.text = session.port() + ": flash and EPLD erased\n";
    outcome.json["erased"] = true;
    return;
  }
  // On failure the record tells each part apart, so a caller can see, for example, that the EPLD
  // failed while the flash was erased.
  outcome.json.update({{"erased", false},
                       {"epldErased", result.epld == PartOutcome::kErased},
                       {"flashErased", flashErased}});
  // ispLeft appears in the record only when leaving ISP mode failed.
  if (!result.ispLeft) outcome.json["ispLeft"] = false;
  outcome.failure = ReportedFailure(*result.failure);
  // The hint is added only when the flash was erased. If the EPLD step failed, the hint says that
  // the flash sectors were erased anyway; otherwise it tells the user to power-cycle the probe.
  if (!flashErased) return;
  outcome.failure->hint = result.epld == PartOutcome::kFailed ? "the flash sectors were erased"
                                                              : "power the probe off and on";
}

// Asks nothing: the caller has made sure of --yes (or --dry-run).
ProbeCommand PrepareErase(const Invocation& inv) {
  // The second member is an exit status; -1 means none, so the job runs. WatchErase uses the same
  // pair with kExitUsage to stop before any job runs.
  return {inv.erase.dryRun ? PortJob(ErasePlan) : PortJob(EraseOnPort), -1};
}

int RunErase(const Invocation& inv, Console& console) {
  // Several ports are allowed; each one is erased by its own job.
  if (const int bad = CheckPortCount(inv, true); bad >= 0) return bad;
  // A dry run changes nothing, and --yes is consent already, so either one skips the question.
  if (!inv.erase.dryRun && !inv.erase.yes) {
    // Input that is not a terminal could not answer the question, so the command refuses it rather
    // than reading an answer from a pipe.
    if (!IsTerminal(stdin)) {
      std::fputs(
          "error: erase needs --yes when its input is not a terminal; nothing was "
          "erased\n",
          stderr);
      return kExitUsage;
    }
    if (!Confirmed(inv.global.ports)) {
      std::fputs("nothing erased\n", stderr);
      return kExitUsage;
    }
  }
  // Every port runs the same job. The exit status combines the outcomes, so one failing port makes
  // the whole command fail.
  const auto outcomes = RunOnPorts(inv.global, console, PrepareErase(inv).job);
  PrintOutcomeRecord("erase", outcomes, inv.global.json);
  return CombinedExit(outcomes);
}

ProbeCommand WatchErase(const Invocation& inv, Console& /*console*/) {
  // A watch erases each probe as it appears and asks nothing, so it needs the same consent as a
  // non-terminal run.
  if (!inv.erase.yes && !inv.erase.dryRun) {
    std::fputs(
        "error: watch erase needs --yes (it erases every probe plugged in) or "
        "--dry-run\n",
        stderr);
    // The job is empty and the exit status is set, so the watch stops before any probe is touched.
    return {{}, kExitUsage};
  }
  return PrepareErase(inv);
}

}  // namespace

extern constinit const CommandSpec kEraseCommand{
    .name = "erase",
    .summary = "erase the EPLD and all flash sectors",
    .footer = kFooter,
    .needsProbe = true,
    .addOptions = AddEraseOptions,
    .run = RunErase,
    .prepareWatch = WatchErase,
};

}  // namespace quorv::cli
