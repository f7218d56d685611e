// One schedule of the fault campaign: what quorvctl is asked to do, on which
// probes, with which faults of the simulator and which interruption, all
// drawn from the campaign's seed and the schedule's number, so that one line
// (`--seed N --schedule K`) replays it exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorv::campaign {

// What the probe holds before the command runs.
enum class StartProbe { kBlank, kCurrent, kOlder, kDamaged };

// What cuts the run short, at the moment the simulator holds the reply to
// loader command `atCommand`.
enum class Cut {
  kNone,
  kSignal,       // one signal
  kSignalTwice,  // the same signal twice: the second ends the program at once
  kKill,         // quorvctl killed (SIGKILL)
  kPowerCut,     // the simulator killed, started again from its state file
};

struct Fault {
  std::string kind;                  // the simulator option without "--": "drop-reply"
  std::vector<std::string> options;  // the options as passed: {"--drop-reply", "17"}
};

struct Schedule {
  std::uint64_t seed = 0;
  std::uint64_t index = 0;
  std::size_t command = 0;             // index into CampaignCommands()
  std::vector<std::string> variant;    // the command's arguments
  std::vector<StartProbe> probes;      // one per port; the faults hit the first
  std::uint32_t listenSpeed = 115200;  // the first probe's loader speed at start
  std::vector<Fault> faults;           // on the first port
  Cut cut = Cut::kNone;
  int signal = 0;               // for kSignal, kSignalTwice
  std::uint32_t atCommand = 0;  // loader command whose reply is held for the cut
};

// A generator that the same seed makes the same on every platform.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next();
  // Uniform in [0, n).
  std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : Next() % n; }
  // Uniform in [first, last].
  std::uint32_t Between(std::uint32_t first, std::uint32_t last) {
    return first + static_cast<std::uint32_t>(Below(std::uint64_t{last} - first + 1));
  }
  bool Chance(unsigned percent) { return Below(100) < percent; }

 private:
  std::uint64_t state_;
};

Schedule DrawSchedule(std::uint64_t seed, std::uint64_t index);

const char* StartProbeName(StartProbe probe);
const char* CutName(Cut cut);
// "update --verify on current+blank; drop-reply 17, erase-ignored; SIGINT at command 230"
std::string Describe(const Schedule& schedule);
// The fault kinds joined by '+', or "none".
std::string FaultKinds(const Schedule& schedule);

}  // namespace quorv::campaign
