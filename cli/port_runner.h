// Runs one command on several ports at once: one thread and one link per port.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "actions/action_result.h"
#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "cli/port_session.h"
#include "cli/report_file.h"
#include "cli/running_ports.h"

namespace quorv::cli {

// The members' destructors and moves are declared noexcept; the check follows
// throws in the library code behind them. NOLINTNEXTLINE(bugprone-exception-escape)
struct PortOutcome {
  std::string port;
  std::optional<Failure> failure;  // empty on success
  std::string text;                // result lines for stdout (text mode)
  nlohmann::json json;             // result object for stdout (--json)
  // What the probe said about itself, for the one-line summaries.
  IdentityChange identity;
  bool dryRun = false;  // a plan only: nothing on the probe was changed
};

using PortJob = std::function<void(PortSession& session, PortOutcome& outcome)>;

// What the ports of one run share.
struct RunContext {
  const GlobalOptions& global;
  Console& console;
  ProgressStyle style;
  bool prefixLines;    // the port in front of every progress line
  ReportFile* report;  // where each port's report line goes, when open
  std::string host;    // for the report lines
};

// One port's run on the calling thread (`outcome.port` set): its session on
// live line `row`, the job, then its error line and its report line.
// `running` (where the caller added `row`) knows its window services meanwhile.
void RunOnePort(const RunContext& context, std::size_t row, PortOutcome& outcome,
                const PortJob& job, RunningPorts& running);

// Runs `job` for every port of `global.ports`, each on its own thread with
// its own session, and returns the outcomes in the order of the ports. Each
// failure's error line is printed on stderr as it happens.
std::vector<PortOutcome> RunOnPorts(const GlobalOptions& global, Console& console,
                                    const PortJob& job);

// The highest exit status of the outcomes (0 when all passed).
int CombinedExit(const std::vector<PortOutcome>& outcomes);

// Prints the outcomes on stdout: text blocks in port order, or one JSON
// document (an object for one port, an array for several; a failed port's
// object carries "port" and "error").
void PrintOutcomes(const std::vector<PortOutcome>& outcomes, bool json);

// How progress is shown for this run: bars only for one port on a terminal.
ProgressStyle ChooseProgressStyle(const GlobalOptions& global, std::size_t portCount);

}  // namespace quorv::cli
