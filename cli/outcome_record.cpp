/*
 * Turns the outcomes of a command run on probes into JSON and text. PortRecord builds each port's
 * object from what the command stored plus its result. ReportLine adds run details to it for one
 * --report line, and OutcomeDocument gathers every port's object under the combined exit status.
 * UtcNow stamps the time on each of these.
 */
#include "cli/outcome_record.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "cli/json_output.h"
#include "cli/text_output.h"

#ifndef QUORV_TOOL_VERSION
// Builds that do not define the version still compile and report "unknown".
#define QUORV_TOOL_VERSION "unknown"
#endif

namespace quorv::cli {

std::string UtcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
#ifdef _WIN32
  // The reentrant UTC conversions: the Windows and POSIX forms take their arguments in opposite
  // order.
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  // The 20 characters of "YYYY-MM-DDThh:mm:ssZ" plus the terminator fit easily.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

namespace {

nlohmann::json FailureJson(const Failure& failure) {
  nlohmann::json json = {{"step", failure.step}, {"message", FormatFailure(failure)}};
  // A failure without a device status gets no "code" or "name".
  if (failure.status) {
    json["code"] = *failure.status;
    json["name"] = std::string(StatusName(*failure.status));
  }
  if (failure.address) json["address"] = *failure.address;
  return json;
}

}  // namespace

void AddIdentity(nlohmann::json& port, const ProbeIdentity& identity, const char* when) {
  port["serialNumber"] = identity.serialNumber;
  port["mac"] = MakeMacText(identity.serialNumber);
  port[when] = {{"firmware", FormatVersion(identity.firmwareVersion)},
                {"logic", FormatVersion(identity.logicVersion)}};
}

nlohmann::json PortRecord(const PortOutcome& outcome) {
  // The command's own fields are kept, but "port", "outcome", "exit" and "failure" overwrite any
  // keys of the same name.
  nlohmann::json port = outcome.json.is_object() ? outcome.json : nlohmann::json::object();
  port["port"] = outcome.port;
  port["outcome"] = outcome.failure ? "failed" : "ok";
  port["exit"] = outcome.failure ? outcome.failure->exit : 0;
  if (outcome.failure) port["failure"] = FailureJson(*outcome.failure);
  return port;
}

nlohmann::json ReportLine(std::string_view command, const std::string& host,
                          const PortOutcome& outcome) {
  nlohmann::json line = PortRecord(outcome);
  line["schema"] = kOutcomeSchemaVersion;
  line["tool"] = "quorvctl";
  line["toolVersion"] = QUORV_TOOL_VERSION;
  line["host"] = host;
  // Taken per call, so each report line carries the time it was built.
  line["time"] = UtcNow();
  line["command"] = std::string(command);
  return line;
}

nlohmann::json OutcomeDocument(std::string_view command, const std::vector<PortOutcome>& outcomes) {
  nlohmann::json ports = nlohmann::json::array();
  for (const PortOutcome& outcome : outcomes) ports.push_back(PortRecord(outcome));
  // CombinedExit takes the highest exit among the failed ports, or success when none failed,
  // before RunExitStatus maps it.
  return {{"schema", kOutcomeSchemaVersion},   {"tool", "quorvctl"},
          {"toolVersion", QUORV_TOOL_VERSION}, {"time", UtcNow()},
          {"command", std::string(command)},   {"exit", RunExitStatus(CombinedExit(outcomes))},
          {"ports", std::move(ports)}};
}

void PrintOutcomeRecord(std::string_view command, const std::vector<PortOutcome>& outcomes,
                        bool json) {
  if (json) {
    PrintJson(OutcomeDocument(command, outcomes));
    return;
  }
  for (const PortOutcome& outcome : outcomes) {
    // Each block is escaped for the terminal, and stdout is flushed once after all of them.
    std::fputs(PrintableLines(outcome.text).c_str(), stdout);
  }
  std::fflush(stdout);
}

}  // namespace quorv::cli
