// start: the loader hands over to the firmware in flash.
#include "actions/probe_start.h"
#include "cli/action_failure.h"
#include "cli/command_spec.h"
#include "cli/commands.h"
#include "cli/outcome_record.h"
#include "cli/port_runner.h"
#include "ui/action_texts.h"

namespace quorv::cli {

// Sends the loader's start command on a connected session and records the result: a failure sets
// started false and the port's failure, and otherwise started is true and replied tells whether an
// answer came. RunStart connects, adds the identity before, and calls it once per port;
// ProbeUpdate calls it after a passed update with --start.
void StartFirmware(PortSession& session, PortOutcome& outcome) {
  session.ui().SetStatusText(kStartingFirmwareText);
  const StartResult result = StartProbeFirmware(session.link());
  if (result.failure) {
    outcome.json["started"] = false;
    outcome.failure = ReportedFailure(*result.failure);
    return;
  }
  // No reply is not a failure: the firmware may start before the loader answers, so the port
  // passes with a note.
  if (!result.replied) {
    const std::string note = "no reply came, as expected when the firmware starts at once";
    outcome.text += session.port() + ": start sent; " + note + "\n";
    outcome.json.update({{"started", true}, {"replied", false}, {"note", note}});
    return;
  }
  outcome.text += session.port() + ": firmware started\n";
  outcome.json.update({{"started", true}, {"replied", true}});
}

namespace {

constexpr std::string_view kFooter = R"(
Needs -p PORT. The loader hands over to the firmware in flash; the probe then no
longer answers the loader's commands until it is reset.)";

int RunStart(const Invocation& inv, Console& console) {
  if (const int bad = CheckPortCount(inv, false); bad >= 0) return bad;
  const auto outcomes =
      RunOnPorts(inv.global, console, [](PortSession& session, PortOutcome& outcome) {
        if (auto failure = session.Connect()) {
          outcome.failure = failure;
          return;
        }
        AddIdentity(outcome.json, session.identity(), "before");
        StartFirmware(session, outcome);
      });
  PrintOutcomeRecord("start", outcomes, inv.global.json);
  return CombinedExit(outcomes);
}

}  // namespace

// Neither addOptions nor prepareWatch: start takes no options of its own and watch does not run
// it.
extern constinit const CommandSpec kStartCommand{
    .name = "start",
    .summary = "tell the loader to start the firmware",
    .footer = kFooter,
    .needsProbe = true,
    .run = RunStart,
};

}  // namespace quorv::cli
