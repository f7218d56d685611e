#include "cli/port_runner.h"

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "cli/interruption.h"
#include "cli/json_output.h"
#include "cli/outcome_record.h"
#include "cli/report_file.h"
#include "cli/terminal.h"

namespace quorv::cli {

ProgressStyle ChooseProgressStyle(const GlobalOptions& global, std::size_t portCount) {
  if (global.quiet) return ProgressStyle::kSilent;
  // One bar for one port, one live line per port for several; trace lines would tear them.
  if (!global.trace && IsTerminal(stderr)) {
    return portCount == 1 ? ProgressStyle::kBars : ProgressStyle::kRows;
  }
  return ProgressStyle::kLines;
}

namespace {

// The ports still at work, for the main thread to tell after a stop request
// what each one waits for.
class RunningPorts {
 public:
  explicit RunningPorts(std::size_t count) : windows_(count, nullptr), left_(count) {}

  void Started(std::size_t i, const ConsoleUi& ui) {
    std::lock_guard lock(mutex_);
    windows_[i] = &ui;
  }
  void Finished(std::size_t i) {
    std::lock_guard lock(mutex_);
    windows_[i] = nullptr;
    --left_;
    changed_.notify_all();
  }
  // Waits until every port finished; once a stop is requested, says what
  // each port still at work waits for, one line per port.
  void Wait(Console& console, const std::vector<std::string>& ports) {
    std::unique_lock lock(mutex_);
    bool told = false;
    while (left_ > 0) {
      changed_.wait_for(lock, std::chrono::milliseconds(50));
      if (told || StopSignal() == 0) continue;
      told = true;
      for (std::size_t i = 0; i < windows_.size(); ++i) {
        if (windows_[i] != nullptr) {
          console.Line(ports[i] + ": stopping: " + WaitDescription(windows_[i]->Activity()));
        }
      }
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<const ConsoleUi*> windows_;
  std::size_t left_;
};

}  // namespace

std::vector<PortOutcome> RunOnPorts(const GlobalOptions& global, Console& console,
                                    const PortJob& job) {
  const std::size_t count = global.ports.size();
  const ProgressStyle style = ChooseProgressStyle(global, count);
  std::vector<PortOutcome> outcomes(count);
  RunningPorts running(count);
  const DeferredInterruption deferred;
  ReportFile report;
  const std::string host = HostName();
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

  auto runOne = [&](std::size_t i) {
    PortOutcome& outcome = outcomes[i];
    outcome.port = global.ports[i];
    {
      // A log names the port on every line, also for one port.
      PortSession session(outcome.port, global, console, style,
                          count > 1 || style == ProgressStyle::kLines, i);
      session.link().stopRequest = &StopRequest();
      running.Started(i, session.ui());
      try {
        job(session, outcome);
      } catch (const std::exception& e) {
        // A procedure's precondition broke; report it like any other failure.
        outcome.failure = MakeFailure(kExitProbeOperation, "the command", e.what());
      }
      running.Finished(i);
    }  // the link is closed and the bar ended before the error line
    if (outcome.failure) console.Line(FormatErrorLine(outcome.port, *outcome.failure));
    if (report.IsOpen() && !report.Append(ReportLine(global.command, host, outcome))) {
      console.Line(outcome.port + ": warning: the report line could not be written");
    }
  };

  // Every port on a thread of its own, also a single one: the main thread
  // stays free to say what the ports wait for after a signal.
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) threads.emplace_back(runOne, i);
  running.Wait(console, global.ports);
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
