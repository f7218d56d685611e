#include "cli/port_runner.h"

#include <cstdio>
#include <iostream>
#include <thread>

#include "cli/json_output.h"
#include "cli/terminal.h"

namespace quorv::cli {

ProgressStyle ChooseProgressStyle(const GlobalOptions& global, std::size_t portCount) {
  if (global.quiet) return ProgressStyle::kSilent;
  // Bars from several threads would overwrite each other; trace lines would tear them.
  if (portCount == 1 && !global.trace && IsTerminal(stderr)) return ProgressStyle::kBars;
  return ProgressStyle::kLines;
}

std::vector<PortOutcome> RunOnPorts(const GlobalOptions& global, Console& console,
                                    const PortJob& job) {
  const std::size_t count = global.ports.size();
  const ProgressStyle style = ChooseProgressStyle(global, count);
  std::vector<PortOutcome> outcomes(count);

  auto runOne = [&](std::size_t i) {
    PortOutcome& outcome = outcomes[i];
    outcome.port = global.ports[i];
    {
      PortSession session(outcome.port, global, console, style, count > 1);
      try {
        job(session, outcome);
      } catch (const std::exception& e) {
        // A procedure's precondition broke; report it like any other failure.
        outcome.failure = MakeFailure(kExitProbeOperation, "the command", e.what());
      }
    }  // the link is closed and the bar ended before the error line
    if (outcome.failure) console.Line(FormatErrorLine(outcome.port, *outcome.failure));
  };

  if (count == 1) {
    runOne(0);
    return outcomes;
  }
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) threads.emplace_back(runOne, i);
  for (std::thread& thread : threads) thread.join();
  return outcomes;
}

int CombinedExit(const std::vector<PortOutcome>& outcomes) {
  int status = kExitSuccess;
  for (const PortOutcome& outcome : outcomes) {
    if (outcome.failure && outcome.failure->exit > status) status = outcome.failure->exit;
  }
  return status;
}

void PrintOutcomes(const std::vector<PortOutcome>& outcomes, bool json) {
  if (json) {
    nlohmann::json doc = nlohmann::json::array();
    for (const PortOutcome& outcome : outcomes) {
      nlohmann::json object = outcome.json.is_object() ? outcome.json : nlohmann::json::object();
      object["port"] = outcome.port;
      if (outcome.failure) object["error"] = FormatFailure(*outcome.failure);
      doc.push_back(std::move(object));
    }
    PrintJson(outcomes.size() == 1 ? doc[0] : doc);
    return;
  }
  for (const PortOutcome& outcome : outcomes) std::fputs(outcome.text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace quorv::cli
