// The commands the campaign runs, one table entry each: how their arguments
// are drawn, how many loader commands a run takes (where faults and cuts may
// fall), how long a run may take, and what the probe must hold when the
// command says it succeeded. The invariants that hold for every command
// (campaign_checks.h) need nothing from an entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "sim/sim_state.h"
#include "tests/campaign/schedule.h"

namespace quorv::campaign {

// What a successful update leaves on a probe: the firmware area with the
// newest image and its marker, and the EPLD rows and UES of the newest logic.
struct Expected {
  SimFlash firmwareArea;  // erased outside the firmware area
  SimEpld epld;
};

// One port's part of a finished run.
struct PortRun {
  const Expected& expected;
  const SimState& before;
  const SimState& after;
  const nlohmann::json& port;  // its object in the --json document; null when there is none
  std::filesystem::path dir;   // where the command ran (backup files land here)
  std::vector<std::string> args;
  int exit = 0;  // the port's own exit status (the process's when there is no document)
};

using Findings = std::vector<std::string>;

struct CampaignCommand {
  const char* name;
  // The command's arguments after the global options, drawn per schedule.
  std::vector<std::string> (*drawArgs)(Draw& draw);
  std::uint32_t loaderCommands;  // about how many loader commands a run on a blank probe takes
  int limitSeconds;              // a fault-free run on a loaded machine ends well within this
  bool readOnly;                 // flash and EPLD never change
  bool severalPorts;             // takes several -p at once
  // Whether the run reads back what it wrote: only then can it notice a
  // loader that acknowledges an erase or a write that it did not carry out.
  bool (*readsBack)(const std::vector<std::string>& args);
  // What a port's exit status and its object claim, against its state:
  // appends one finding per contradiction.
  void (*checkClaims)(const PortRun& run, Findings& findings);
  // Whether a fault-free run reached what the command is for (the claims
  // checked as well): exit statuses that are the command's own answer.
  bool (*answered)(int exit);
};

// The table.
std::span<const CampaignCommand> CampaignCommands();

// Helpers the entries and the checks share.
bool FirmwareAreaEquals(const SimFlash& a, const SimFlash& b);
bool HoldsExpectedFirmware(const PortRun& run);
bool HoldsExpectedLogic(const PortRun& run);
bool HasArg(const std::vector<std::string>& args, const std::string& arg);
std::string ArgAfter(const std::vector<std::string>& args, const std::string& option);

}  // namespace quorv::campaign
