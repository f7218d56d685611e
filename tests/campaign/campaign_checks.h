// The invariants that hold for every command and schedule, against the
// simulators' state files and what quorvctl printed:
//   Truth       the document's exit is the process's; a port is ok exactly
//               when its exit is 0; a signal that stopped the run is the exit;
//   Never worse the marker stands only over a whole image, a UES names a
//               version only over that version's rows, ISP mode is left,
//               read-only commands change nothing;
//   Clean       no temporary file, no half line, no half report line.
// What a command's own success means is its table entry's (campaign_commands.h).
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/campaign/campaign_commands.h"
#include "tests/campaign/schedule.h"

namespace quorv::campaign {

struct RunOutput {
  int exit = 0;
  bool killed = false;      // ended at once (SIGKILL, a second signal): no document, no last line
  int stoppedBy = 0;        // the signal that was to stop the run, 0 when none reached it
  std::string out, err;     // stdout (the --json document) and stderr
  std::string report;       // the --report file
  nlohmann::json document;  // null when stdout held none
};

void CheckDocument(const RunOutput& run, std::size_t ports, Findings& findings);

// `hard`: the run was ended from outside without a chance to leave ISP mode
// (SIGKILL, a second signal, a pulled cable).
void CheckNeverWorse(const Schedule& schedule, const CampaignCommand& command, const PortRun& port,
                     bool hard, Findings& findings);

// Files other than `allowed` in `dir`, half lines in the output and the report.
void CheckClean(const std::filesystem::path& dir, const std::vector<std::string>& allowed,
                const RunOutput& run, Findings& findings);

}  // namespace quorv::campaign
