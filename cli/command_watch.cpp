// watch: runs info, update, verify or erase on every probe plugged in, one thread per
// probe, until a signal ends it; then a summary.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "cli/command_spec.h"
#include "cli/commands.h"
#include "cli/interruption.h"
#include "cli/outcome_record.h"
#include "cli/port_runner.h"
#include "cli/port_watcher.h"
#include "cli/terminal.h"
#include "cli/text_output.h"
#include "firmware/image_catalogue.h"

namespace quorv::cli {
namespace {

constexpr std::string_view kFooter = R"(
Usage: quorvctl [OPTIONS] watch info|update|verify|erase [COMMAND OPTIONS]

Waits for serial ports to appear and runs the command on each new probe as soon
as its port appears (and its loader answers within --attempts), several probes
at once. {WATCH_PORTS}
The ports are looked at twice a second. A port that stays plugged in runs once;
unplugged and plugged in again, it runs again. A port that goes away while its
probe is at work fails that run.

Each probe gets one line on stdout, "PORT: ok: serial ..., firmware ..., logic
..." or "PORT: failed: ...", with the running count; with --json one report line
(the --report line) per probe instead. --report FILE gets one line per probe.
{STOP_KEYS} ends the watch: probes at work stop as an update does (see
'quorvctl --help', exit status 128+N then); "watch ended: N probes, N ok, N
failed" follows. Ended between probes, the exit status is the highest of the
probes' statuses, 0 when every probe passed. erase needs --yes or --dry-run.

Examples:
  quorvctl --report station.jsonl watch update
  {WATCH_EXAMPLE})";

constexpr auto kLookInterval = std::chrono::milliseconds(500);

std::string JoinNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// One probe's line on stdout: "PORT: ok: serial 12345678, firmware 1.05,
// logic 1.05" with the versions the probe now reports (update) or reported
// (info), or "PORT: failed: ..." with what failed.
std::string ResultLine(const std::string& command, const PortOutcome& outcome) {
  std::string line = outcome.port + (outcome.failure ? ": failed" : ": ok");
  const IdentityChange& identity = outcome.identity;
  const std::optional<ProbeIdentity>& serial = identity.before ? identity.before : identity.after;
  if (serial) line += ": serial " + serial->serialNumber;
  const std::optional<ProbeIdentity>& shown = identity.after      ? identity.after
                                              : command == "info" ? identity.before
                                                                  : std::nullopt;
  if (!outcome.failure && shown) {
    line += ", firmware " + FormatVersion(shown->firmwareVersion) + ", logic " +
            FormatVersion(shown->logicVersion);
  }
  if (outcome.dryRun) line += ", dry run";
  if (outcome.failure) line += ": " + FormatFailure(*outcome.failure);
  return line;
}

class Watch {
 public:
  Watch(const Invocation& inv, Console& console, PortJob job, ReportFile& report,
        std::vector<std::string> patterns)
      : inv_(inv),
        console_(console),
        job_(std::move(job)),
        context_{inv.global, console, ChooseProgressStyle(inv.global, 2),
                 true,       &report, HostName()},
        patterns_(patterns),
        watcher_(std::move(patterns), [&console](const std::string& why) {
          console.Line("watch: ignoring " + why + ", not a serial port");
        }) {}

  int Run() {
    if (!inv_.global.quiet) {
      console_.Line("watching " + JoinNames(patterns_) + " for probes to " + inv_.command +
                    "; Ctrl-C ends");
    }
    while (StopSignal() == 0) {
      JoinEnded();
      for (const std::string& port : watcher_.Look()) Start(port);
      running_.WaitForChange(console_, kLookInterval);
    }
    // Runs still going stop at their safe points; no new one starts.
    running_.WaitAll(console_);
    JoinEnded();
    if (!workCut_) ForgetStopSignal();  // the usual end of a watch, not a failure
    const std::string summary = "watch ended: " + Counts();
    if (inv_.global.json) {
      console_.Line(summary);
    } else {
      std::printf("%s\n", summary.c_str());
      std::fflush(stdout);
    }
    return worst_;
  }

 private:
  void Start(const std::string& port) {
    const std::size_t row = nextRow_++;
    running_.Add(row, port);
    rowPorts_[row] = port;
    threads_[row] = std::thread([this, row, port] {
      PortOutcome outcome;
      outcome.port = port;
      RunOnePort(context_, row, outcome, job_, running_);
      // A run that ends after the signal was at work when it came.
      if (StopSignal() != 0) workCut_ = true;
      Record(row, outcome);
      running_.Remove(row);
    });
  }

  // The probe's line and the running count on stdout.
  void Record(std::size_t row, const PortOutcome& outcome) {
    std::lock_guard lock(mutex_);
    if (outcome.failure) {
      ++failed_;
      worst_ = std::max(worst_, outcome.failure->exit);
    } else {
      ++ok_;
    }
    if (inv_.global.json) {
      std::fputs(ReportLineText(ReportLine(inv_.command, context_.host, outcome)).c_str(), stdout);
    } else {
      const std::string line = ResultLine(inv_.command, outcome) + " (" + CountsLocked() + ")";
      // On the terminal of the live lines, the line goes above them, not through them.
      if (context_.style == ProgressStyle::kRows && IsTerminal(stdout)) {
        console_.Line(line);
      } else {
        std::printf("%s\n", Printable(line).c_str());
      }
    }
    std::fflush(stdout);
    ended_.push_back(row);
  }

  // Joins the threads of the runs that ended, so that their ports may run again.
  void JoinEnded() {
    std::vector<std::size_t> ended;
    {
      std::lock_guard lock(mutex_);
      ended.swap(ended_);
    }
    for (const std::size_t row : ended) {
      threads_[row].join();
      threads_.erase(row);
      watcher_.Done(rowPorts_[row]);  // its port may run again once plugged in again
      rowPorts_.erase(row);
    }
  }

  std::string CountsLocked() const {
    return std::to_string(ok_) + " ok, " + std::to_string(failed_) + " failed";
  }
  std::string Counts() {
    std::lock_guard lock(mutex_);
    return std::to_string(ok_ + failed_) + (ok_ + failed_ == 1 ? " probe, " : " probes, ") +
           CountsLocked();
  }

  const Invocation& inv_;
  Console& console_;
  const PortJob job_;
  const RunContext context_;
  const std::vector<std::string> patterns_;
  PortWatcher watcher_;  // the main thread's alone
  RunningPorts running_;
  std::map<std::size_t, std::thread> threads_;
  std::map<std::size_t, std::string> rowPorts_;
  std::size_t nextRow_ = 0;

  std::mutex mutex_;  // guards what follows, and stdout
  std::size_t ok_ = 0;
  std::size_t failed_ = 0;
  int worst_ = kExitSuccess;
  std::vector<std::size_t> ended_;
  std::atomic<bool> workCut_{false};  // a signal came while a probe was at work
};

int RunWatch(const Invocation& inv, Console& console) {
  // The command line lets only the commands that can be watched through.
  const ProbeCommand command = FindCommand(inv.command)->prepareWatch(inv, console);
  if (command.exit >= 0) return command.exit;

  ReportFile report;
  if (!inv.global.report.empty()) {
    if (const std::string error = report.Open(inv.global.report); !error.empty()) {
      // A station without its record must not go on.
      std::fprintf(stderr, "error: %s\n", Printable(error).c_str());
      return kExitUsage;
    }
  }
  // The whole watch defers a first signal: it ends the watch once each
  // probe at work is at its safe point.
  const DeferredInterruption deferred;
  const std::vector<std::string> patterns =
      inv.global.ports.empty() ? DefaultWatchPatterns() : inv.global.ports;
  return Watch(inv, console, command.job, report, patterns).Run();
}

}  // namespace

extern constinit const CommandSpec kWatchCommand{
    .name = "watch",
    .summary = "wait for probes to be plugged in and run info, update, verify or erase on each",
    .footer = kFooter,
    .addOptions = AddWatchedCommands,
    .run = RunWatch,
};

}  // namespace quorv::cli
