/*
 * Builds one fault-campaign schedule from a seed and a schedule number, then turns it into text.
 * DrawSchedule seeds a Draw from both numbers and takes, in a fixed order, the command and its
 * arguments, the probes, the listen speed, zero to two faults from DrawFault, and the cut with its
 * signal and command number. Each choice consumes values from the same generator, so reordering or
 * adding a draw changes every later choice for the same seed and schedule. Describe and FaultKinds
 * only read the result.
 */
#include "tests/campaign/schedule.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "tests/campaign/campaign_commands.h"

namespace quorv::campaign {
namespace {

// Uppercase hex without padding: 0x1040000 gives "0x1040000"; 16 bytes hold "0x", up to eight
// digits and the terminator.
std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

constexpr std::uint32_t kSectors[] = {0x1008000, 0x100C000, 0x1010000,
                                      0x1040000, 0x1080000, 0x10C0000};

// One of the simulator's faults at a random place; `commands` is about how
// many loader commands the run takes.
Fault DrawFault(Draw& draw, std::uint32_t commands, bool packed) {
  // Half of the places among the first commands: the connect, the checks
  // and the first erases, where most decisions fall.
  const auto nth = [&] {
    // With 300 loader commands, half the draws fall in 1..40 and the rest in 1..300; std::min
    // keeps the short span inside a run of fewer than 40 commands.
    return std::to_string(draw.Between(1, draw.Chance(50) ? std::min(commands, 40u) : commands));
  };
  // A 256-byte range in the firmware area or the setup sector.
  const auto range = [&] {
    // 15% of starts are 0x1008000 plus 0, 32, 64 or 96; the rest are 256-aligned from 0x1040000 up
    // to 0x1040000 + 0xBFF00 = 0x10FFF00, whose range ends at 0x10FFFFF.
    const std::uint32_t first = draw.Chance(15) ? 0x1008000 + draw.Between(0, 3) * 32
                                                : 0x1040000 + draw.Between(0, 0xBFF00 / 256) * 256;
    return Hex(first) + "-" + Hex(first + 255);
  };
  // Only a packed run can draw 16, the default case, so --max-program appears only where packed
  // writes are asked for.
  switch (draw.Below(packed ? 17 : 16)) {
    case 0:
      return {"corrupt-reply", {"--corrupt-reply", nth()}};
    case 1:
      return {"drop-reply", {"--drop-reply", nth()}};
    case 2:
      return {"wrong-length", {"--wrong-length", nth()}};
    case 3:
      return {"noise", {"--noise", std::to_string(draw.Between(1, 6))}};
    case 4:
      return {"query-busy", {"--query-busy", std::to_string(draw.Between(1, 4))}};
    case 5:
      return {"erase-fail", {"--erase-fail", Hex(kSectors[draw.Below(6)])}};
    case 6:
      return {"program-fail", {"--program-fail", range()}};
    case 7:
      return {"program-ignore", {"--program-ignore", range()}};
    case 8:
      return {"erase-ignored", {"--erase-ignored"}};
    case 9:
      return {"programmed-mismatch", {"--programmed-mismatch", std::to_string(draw.Below(134))}};
    case 10:
      return {"erased-mismatch", {"--erased-mismatch", std::to_string(draw.Below(134))}};
    case 11:
      return {"delay", {"--delay", std::to_string(draw.Between(1, 4))}};
    case 12:
      return {"close-after", {"--close-after", nth()}};
    case 13:
      return {"start-silent", {"--start-silent"}};
    case 14:
      return {"device-type", {"--device-type", "18"}};
    case 15:
      return {"corrupt-rate",
              {"--corrupt-rate", "0.01", "--seed", std::to_string(draw.Next() % 1000)}};
    default:
      return {"max-program", {"--max-program", std::to_string(draw.Between(1, 4) * 64)}};
  }
}

}  // namespace

// Only 64-bit unsigned arithmetic, which wraps the same way everywhere, so a seed yields the same
// sequence on any platform.
std::uint64_t Draw::Next() {
  // splitmix64
  state_ += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

Schedule DrawSchedule(std::uint64_t seed, std::uint64_t index) {
  // Each schedule gets its own stream; adding 1 keeps schedule 0's term from vanishing.
  Draw draw(seed * 0x100000001B3ull ^ (index + 1) * 0xC2B2AE3D27D4EB4Full);
  Schedule s;
  s.seed = seed;
  s.index = index;
  const auto commands = CampaignCommands();
  s.command = draw.Below(commands.size());
  const CampaignCommand& command = commands[s.command];
  s.variant = command.drawArgs(draw);
  const auto probe = [&] { return static_cast<StartProbe>(draw.Below(4)); };
  s.probes.push_back(probe());
  // Only commands marked severalPorts get a second probe, one time in five.
  if (command.severalPorts && draw.Chance(20)) s.probes.push_back(probe());
  if (draw.Chance(15)) s.listenSpeed = 9600;

  // Both spellings of the packed option count.
  const bool packed = HasArg(s.variant, "--packed") || HasArg(s.variant, "--packed=256");
  // About 15% of schedules have no fault, 59.5% one and 25.5% two.
  const std::size_t faults = draw.Chance(15) ? 0 : draw.Chance(70) ? 1 : 2;
  for (std::size_t i = 0; i < faults; ++i) {
    s.faults.push_back(DrawFault(draw, command.loaderCommands, packed));
  }
  // Faults of the same kind would give the same option twice.
  if (s.faults.size() == 2 && s.faults[0].kind == s.faults[1].kind) s.faults.pop_back();

  const auto cut = draw.Below(100);
  // 40% no cut, 30% one signal, 8% a signal twice, 11% kill, 11% power cut.
  if (cut < 40) {
    s.cut = Cut::kNone;
  } else if (cut < 70) {
    s.cut = Cut::kSignal;
  } else if (cut < 78) {
    s.cut = Cut::kSignalTwice;
  } else if (cut < 89) {
    s.cut = Cut::kKill;
  } else {
    s.cut = Cut::kPowerCut;
  }
  // Other cuts leave signal at 0, which Describe takes as "no signal name".
  if (s.cut == Cut::kSignal || s.cut == Cut::kSignalTwice) {
    constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    s.signal = kSignals[draw.Below(3)];
  }
  if (s.cut != Cut::kNone) {
    // Drawn like a fault's command number: half the time within the first 40 commands.
    s.atCommand = draw.Between(
        1, draw.Chance(50) ? std::min(command.loaderCommands, 40u) : command.loaderCommands);
  }
  return s;
}

const char* StartProbeName(StartProbe probe) {
  switch (probe) {
    case StartProbe::kBlank:
      return "blank";
    case StartProbe::kCurrent:
      return "current";
    case StartProbe::kOlder:
      return "older";
    case StartProbe::kDamaged:
      return "damaged";
  }
  // Reached only for a value that is none of the enumerators.
  return "?";
}

const char* CutName(Cut cut) {
  switch (cut) {
    case Cut::kNone:
      return "none";
    case Cut::kSignal:
      return "signal";
    case Cut::kSignalTwice:
      return "signal-twice";
    case Cut::kKill:
      return "kill";
    case Cut::kPowerCut:
      return "power-cut";
  }
  return "?";
}

std::string FaultKinds(const Schedule& schedule) {
  std::string kinds;
  // Two faults give "drop-reply+noise".
  for (const Fault& fault : schedule.faults) kinds += (kinds.empty() ? "" : "+") + fault.kind;
  return kinds.empty() ? "none" : kinds;
}

std::string Describe(const Schedule& s) {
  std::string text;
  for (const std::string& arg : s.variant) text += (text.empty() ? "" : " ") + arg;
  text += " on";
  for (std::size_t i = 0; i < s.probes.size(); ++i) {
    text += std::string(i ? "+" : " ") + StartProbeName(s.probes[i]);
  }
  text += " at " + std::to_string(s.listenSpeed) + ";";
  for (const Fault& fault : s.faults) {
    for (const std::string& option : fault.options) text += " " + option;
  }
  if (s.faults.empty()) text += " no fault";
  if (s.cut != Cut::kNone) {
    text += std::string("; ") + CutName(s.cut);
    // sigabbrev_np (glibc) gives the name without "SIG", such as "INT" for SIGINT.
    if (s.signal != 0) text += std::string(" ") + sigabbrev_np(s.signal);
    text += " at command " + std::to_string(s.atCommand);
  }
  return text;
}

}  // namespace quorv::campaign
