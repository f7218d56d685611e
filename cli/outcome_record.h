// The --json document of the commands that work on probes: one shape for one
// port and for several, described in docs/json-output.md and
// docs/outcome.schema.json.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cli/port_runner.h"
#include "loader/identity.h"

namespace quorv::cli {

inline constexpr int kOutcomeSchemaVersion = 1;

// Now, UTC, as "YYYY-MM-DDThh:mm:ssZ".
std::string UtcNow();

// The probe as identified: serial number, MAC and versions, under `when`
// ("before" or "after") for the versions.
void AddIdentity(nlohmann::json& port, const ProbeIdentity& identity, const char* when);

// One port's object: "port", "outcome", "exit", "failure" when it failed,
// and what the command put into its PortOutcome::json.
nlohmann::json PortRecord(const PortOutcome& outcome);

// One line of --report: the port's object with "schema", "tool",
// "toolVersion", "host", "time" and "command" beside it.
nlohmann::json ReportLine(std::string_view command, const std::string& host,
                          const PortOutcome& outcome);

// {"schema", "tool", "toolVersion", "time", "command", "exit", "ports": [...]}:
// each port's object carries "port", "outcome", "exit", "failure" when it
// failed, and what the command put into its PortOutcome::json.
nlohmann::json OutcomeDocument(std::string_view command, const std::vector<PortOutcome>& outcomes);

// Prints the outcomes: text blocks in port order, or the document.
void PrintOutcomeRecord(std::string_view command, const std::vector<PortOutcome>& outcomes,
                        bool json);

}  // namespace quorv::cli
