#include "cli/port_runner.h"

#include <cstdio>
#include <iostream>
#include <thread>

#include "cli/interruption.h"
#include "cli/json_output.h"
#include "cli/outcome_record.h"
#include "cli/report_file.h"
#include "cli/terminal.h"
#include "cli/text_output.h"

namespace quorv::cli {

ProgressStyle ChooseProgressStyle(const GlobalOptions& global, std::size_t portCount) {
  if (global.quiet) return ProgressStyle::kSilent;
  // One bar for one port, one live line per port for several; trace lines would tear them.
  if (!global.trace && IsTerminal(stderr)) {
    return portCount == 1 ? ProgressStyle::kBars : ProgressStyle::kRows;
  }
  return ProgressStyle::kLines;
}

void RunOnePort(const RunContext& context, std::size_t row, PortOutcome& outcome,
                const PortJob& job, RunningPorts& running) {
  {
    PortSession session(outcome.port, context.global, context.console, context.style,
                        context.prefixLines, row);
    session.link().stopRequest = &StopRequest();
    running.Attach(row, &session.ui());
    try {
      job(session, outcome);
    } catch (const std::exception& e) {
      // A procedure's precondition broke; report it like any other failure.
      outcome.failure = MakeFailure(kExitProbeOperation, "the command", e.what());
    }
    running.Attach(row, nullptr);
  }  // the link is closed and the bar ended before the error line
  Console& console = context.console;
  if (outcome.failure) console.Line(FormatErrorLine(outcome.port, *outcome.failure));
  ReportFile* report = context.report;
  if (report != nullptr && report->IsOpen() &&
      !report->Append(ReportLine(context.global.command, context.host, outcome))) {
    console.Line(outcome.port + ": warning: the report line could not be written");
  }
}

std::vector<PortOutcome> RunOnPorts(const GlobalOptions& global, Console& console,
                                    const PortJob& job) {
  const std::size_t count = global.ports.size();
  const ProgressStyle style = ChooseProgressStyle(global, count);
  std::vector<PortOutcome> outcomes(count);
  RunningPorts running;
  // Opened before signals are deferred: an open that cannot go on must not
  // outlast the user's Ctrl-C.
  ReportFile report;
  if (!global.report.empty()) {
    if (const std::string error = report.Open(global.report); !error.empty()) {
      // Ports went untouched: a station without its record must not go on.
      console.Line("error: " + error);
      for (std::size_t i = 0; i < count; ++i) {
        outcomes[i].port = global.ports[i];
        outcomes[i].failure = MakeFailure(kExitUsage, "opening the report file", error);
      }
      return outcomes;
    }
  }
  const DeferredInterruption deferred;

  // A log names the port on every line, also for one port.
  const RunContext context{global,  console,   style, count > 1 || style == ProgressStyle::kLines,
                           &report, HostName()};
  for (std::size_t i = 0; i < count; ++i) {
    outcomes[i].port = global.ports[i];
    running.Add(i, global.ports[i]);
  }
  auto runOne = [&](std::size_t i) {
    RunOnePort(context, i, outcomes[i], job, running);
    running.Remove(i);
  };

  // Every port on a thread of its own, also a single one: the main thread
  // stays free to say what the ports wait for after a signal.
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) threads.emplace_back(runOne, i);
  running.WaitAll(console);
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
  for (const PortOutcome& outcome : outcomes) {
    std::fputs(PrintableLines(outcome.text).c_str(), stdout);
  }
  std::fflush(stdout);
}

}  // namespace quorv::cli
