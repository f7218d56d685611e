// quorv_campaign: the seeded fault campaign. Runs schedules drawn from a
// seed (see schedule.h), checks each against the simulators' state files,
// prints one replay line per failing schedule and a summary by command,
// fault and outcome. Exit status 0 when no schedule broke an invariant.
//   quorv_campaign --seed 1 --runs 200 [--jobs 2]
//   quorv_campaign --seed 1 --schedule 17 [--verbose]
//   quorv_campaign --seed 1 --runs 500 --list     what each schedule does, without running it
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/campaign/run_schedule.h"

namespace {

using namespace quorv::campaign;

// SIGINT or SIGTERM: no new schedule starts; those running end with their
// simulators, and the summary of what ran is printed.
std::atomic<bool> gStop{false};

// Only stores to an atomic flag, which a signal handler may do; the workers read it before they
// take the next schedule.
extern "C" void OnStop(int) {
  gStop.store(true);
}

// One row of a summary table: runs counts the schedules that land in the row, violations sums all
// of their violations.
struct Tally {
  std::size_t runs = 0;
  std::size_t violations = 0;
};

// Defaults run schedules 0 to 9 of seed 1 on one thread.
struct Options {
  std::uint64_t seed = 1;
  std::uint64_t first = 0;
  std::uint64_t runs = 10;
  unsigned jobs = 1;
  bool verbose = false;
  bool list = false;
};

// An unknown argument, or a valued option given last without its value, prints the usage and
// returns false, so main exits 2. Later options override earlier ones: "--schedule 17 --runs 5"
// runs 17 to 21. A non-numeric value reads as 0.
bool Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--seed" && hasValue) {
      options.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--runs" && hasValue) {
      options.runs = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--first" && hasValue) {
      options.first = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--schedule" && hasValue) {
      options.first = std::strtoull(argv[++i], nullptr, 10);
      options.runs = 1;
    } else if (arg == "--jobs" && hasValue) {
      // 0 or a non-number becomes 1, so at least one worker thread is started.
      options.jobs = static_cast<unsigned>(std::max(1ul, std::strtoul(argv[++i], nullptr, 10)));
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--list") {
      options.list = true;
    } else {
      std::fprintf(stderr,
                   "usage: quorv_campaign [--seed N] [--runs N] [--first K] [--schedule K] "
                   "[--jobs J] [--verbose] [--list]\n");
      return false;
    }
  }
  return true;
}

// Rows are keyed by (name, outcome); the std::map prints them sorted by name, then by outcome.
void PrintTable(const char* heading,
                const std::map<std::pair<std::string, std::string>, Tally>& rows) {
  std::printf("\n%-34s %-10s %8s %10s\n", heading, "outcome", "runs", "violations");
  for (const auto& [key, tally] : rows) {
    std::printf("%-34s %-10s %8zu %10zu\n", key.first.c_str(), key.second.c_str(), tally.runs,
                tally.violations);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) return 2;
  // Only draws and describes the schedules; it returns before PrepareSetup, so no simulator or
  // quorvctl is started.
  if (options.list) {
    for (std::uint64_t k = options.first; k < options.first + options.runs; ++k) {
      std::printf("schedule %llu: %s\n", static_cast<unsigned long long>(k),
                  Describe(DrawSchedule(options.seed, k)).c_str());
    }
    return 0;
  }
  Setup setup;
  // A setup failure exits 2, apart from the 1 that failing schedules give.
  if (std::string error = PrepareSetup(setup); !error.empty()) {
    std::fprintf(stderr, "quorv_campaign: %s\n", error.c_str());
    return 2;
  }

  // Guards every tally, counter, the slowest record and the printing, so a schedule's lines are
  // never interleaved with another thread's.
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Tally> byCommand, byFault, byCut;
  std::size_t failed = 0, violations = 0, done = 0, unverifiable = 0;
  double slowestRatio = 0;
  std::string slowest;
  // Each worker takes indices with an atomic post-increment, so each index in [first, end) is run
  // by exactly one thread, though completion order varies.
  std::atomic<std::uint64_t> next{options.first};
  const std::uint64_t end = options.first + options.runs;
  const auto started = std::chrono::steady_clock::now();

  const auto worker = [&] {
    for (std::uint64_t k = next++; k < end && !gStop.load(); k = next++) {
      const Schedule schedule = DrawSchedule(options.seed, k);
      const ScheduleResult result = RunSchedule(setup, schedule);
      const CampaignCommand& command = CampaignCommands()[schedule.command];
      // Taken only after RunSchedule returns, so schedules run in parallel and only the
      // bookkeeping is serialized.
      const std::lock_guard lock(mutex);
      ++done;
      const std::size_t count = result.violations.size();
      // A schedule with two faults and three violations adds one run and three violations to each
      // fault's row, which is why the fault table's totals can exceed the schedule count.
      auto add = [&](auto& table, const std::string& row) {
        Tally& tally = table[{row, result.outcome}];
        ++tally.runs;
        tally.violations += count;
      };
      add(byCommand, command.name);
      for (const Fault& fault : schedule.faults) add(byFault, fault.kind);
      // Fault-free schedules get a row of their own, so the fault table covers every schedule.
      if (schedule.faults.empty()) add(byFault, "none");
      // A cut that was drawn but whose hold file never appeared, for example because the command
      // ended earlier, gets its own row.
      add(byCut, std::string(CutName(schedule.cut)) +
                     (result.cutReached || schedule.cut == Cut::kNone ? "" : " (not reached)"));
      // Compares each run with its own limit: 30 s against a limit of 60 s gives 0.5, and the
      // largest ratio wins, not the longest time.
      const double ratio = result.seconds / result.limitSeconds;
      if (ratio > slowestRatio) {
        slowestRatio = ratio;
        char text[128];
        std::snprintf(text, sizeof text, "schedule %llu: %.1f s of %.0f s",
                      static_cast<unsigned long long>(k), result.seconds, result.limitSeconds);
        slowest = text;
      }
      // Counted apart from failed, so these schedules never change the exit status.
      if (!result.unverifiable.empty()) ++unverifiable;
      if (options.verbose) {
        for (const std::string& u : result.unverifiable) {
          std::printf("  not seen without read-back: %s\n", u.c_str());
        }
      }
      if (options.verbose || count != 0) {
        std::printf("%s schedule %llu (%.1f s, %s): %s\n", count ? "FAIL" : "ok",
                    static_cast<unsigned long long>(k), result.seconds, result.outcome.c_str(),
                    Describe(schedule).c_str());
      }
      if (count != 0) {
        ++failed;
        violations += count;
        for (const std::string& v : result.violations) std::printf("  %s\n", v.c_str());
        // The output goes with every failure: a load-bound one may not come back on replay.
        std::printf("%s", result.details.c_str());
        std::printf("  replay: scripts/campaign.sh --seed %llu --schedule %llu\n",
                    static_cast<unsigned long long>(options.seed),
                    static_cast<unsigned long long>(k));
      }
      std::fflush(stdout);
      // Progress goes to stderr every 50 finished schedules, counted across all threads, leaving
      // stdout to results.
      if (!options.verbose && done % 50 == 0) {
        std::fprintf(stderr, "%zu schedules, %zu failing\n", done, failed);
      }
    }
  };
  // Installed after setup, so a signal during PrepareSetup still ends the process at once.
  std::signal(SIGINT, OnStop);
  std::signal(SIGTERM, OnStop);
  std::vector<std::thread> threads;
  for (unsigned j = 0; j < options.jobs; ++j) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  PrintTable("command", byCommand);
  PrintTable("fault (a schedule with two counts twice)", byFault);
  PrintTable("cut", byCut);
  // Indices taken after the stop were never run, so done may be below the range printed next.
  if (gStop.load()) std::printf("\nstopped by a signal before every schedule ran\n");
  std::printf(
      "\nseed %llu, schedules %llu..%llu: %zu runs in %.0f s (%.2f per second), "
      "%zu failing schedules, %zu violations; slowest against its limit: %s\n"
      "%zu schedules where the loader acknowledged work it did not do and the command "
      "read nothing back left the probe otherwise than said (not counted: no run can "
      "see it)\n",
      static_cast<unsigned long long>(options.seed), static_cast<unsigned long long>(options.first),
      static_cast<unsigned long long>(end - 1), done, seconds,
      seconds > 0 ? static_cast<double>(done) / seconds : 0.0, failed, violations, slowest.c_str(),
      unverifiable);
  // Only violations fail the campaign; unverifiable schedules do not.
  return failed == 0 ? 0 : 1;
}
