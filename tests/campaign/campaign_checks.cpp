/*
 * Checks one quorvctl run against the invariants listed in its header. Each broken invariant is
 * pushed into `findings` as text with its group's prefix, instead of failing at once, so one run
 * can report several. CheckDocument compares the --json document with the process's exit status.
 * CheckNeverWorse compares one port's simulator state after the run with its state before and with
 * the expected images. CheckClean inspects the run directory, the two output streams and the
 * report file. Only CheckDocument stops early: when the run was killed, or when the document or
 * its port list is unusable.
 */
#include "tests/campaign/campaign_checks.h"

#include <algorithm>
#include <sstream>

namespace quorv::campaign {

void CheckDocument(const RunOutput& run, std::size_t ports, Findings& findings) {
  // A run stopped by a signal must exit with 128 plus that signal, as in SIGTERM 15 → 143. A
  // killed run has no such exit, so it is left out.
  if (run.stoppedBy != 0 && !run.killed && run.exit != 128 + run.stoppedBy) {
    findings.push_back("Truth: stopped by signal " + std::to_string(run.stoppedBy) +
                       ", but the exit status is " + std::to_string(run.exit));
  }
  // A killed run leaves no document, so nothing further can be checked.
  if (run.killed) return;
  if (!run.document.is_object()) {
    findings.push_back("Truth: no --json document on stdout");
    return;
  }
  // A missing exit field reads as -1 and is reported.
  if (run.document.value("exit", -1) != run.exit) {
    findings.push_back("Truth: the document's exit is " +
                       std::to_string(run.document.value("exit", -1)) + ", the process's " +
                       std::to_string(run.exit));
  }
  const auto& list = run.document["ports"];
  // With the wrong number of port objects, the objects cannot be matched to ports, so the per-port
  // checks are skipped.
  if (!list.is_array() || list.size() != ports) {
    findings.push_back("Truth: the document does not have one object per port");
    return;
  }
  for (const auto& port : list) {
    // A port is ok exactly when its exit is 0. A port with neither field reads as outcome "" and
    // exit -1, so the two agree and nothing is reported.
    const bool ok = port.value("outcome", "") == "ok";
    if (ok != (port.value("exit", -1) == 0)) {
      findings.push_back("Truth: a port's outcome and its exit disagree");
    }
    // A missing exit reads as 0 here, so it is never higher than the process's exit.
    if (port.value("exit", 0) > run.exit) {
      findings.push_back("Truth: a port's exit is higher than the process's");
    }
  }
}

void CheckNeverWorse(const Schedule& schedule, const CampaignCommand& command, const PortRun& port,
                     bool hard, Findings& findings) {
  const SimState& after = port.after;
  // A hard end gives the tool no chance to leave ISP mode, so the check applies only to other
  // ends.
  if (!hard && after.epld.isp) findings.push_back("Never worse: the EPLD was left in ISP mode");
  const bool forcedNetconfig =
      std::string(command.name) == "netconfig" && HasArg(schedule.variant, "--force");
  // A non-zero marker must stand over either the expected image or the area exactly as it was
  // before. A forced netconfig is exempt.
  if (after.FirmwareWord() != 0 && !forcedNetconfig &&
      !FirmwareAreaEquals(after.flash, port.expected.firmwareArea) &&
      !FirmwareAreaEquals(after.flash, port.before.flash)) {
    findings.push_back("Never worse: the marker stands over firmware that is no whole image");
  }
  if (after.LogicWord() != 0 && after.epld.rows != port.expected.epld.rows) {
    findings.push_back("Never worse: the UES names version " + std::to_string(after.LogicWord()) +
                       " over other fuse rows");
  }
  // A read-only command must leave the flash, the fuse rows and the UES as they were.
  if (command.readOnly &&
      (after.flash != port.before.flash || after.epld.rows != port.before.epld.rows ||
       after.epld.ues != port.before.epld.ues)) {
    findings.push_back(std::string("Never worse: ") + command.name + " changed the probe");
  }
}

namespace {

// Lines of `text` that are not whole: the last one without its newline.
bool EndsInHalfLine(const std::string& text) {
  // An empty text counts as whole.
  return !text.empty() && text.back() != '\n';
}

}  // namespace

void CheckClean(const std::filesystem::path& dir, const std::vector<std::string>& allowed,
                const RunOutput& run, Findings& findings) {
  // With the error_code overload, a missing or unreadable directory yields no entries instead of
  // throwing.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
      findings.push_back("Clean: a file was left behind: " + name);
    }
  }
  // A killed run may stop mid-line, so its output is not checked for half lines. The report is
  // checked for every run.
  if (!run.killed && (EndsInHalfLine(run.out) || EndsInHalfLine(run.err))) {
    findings.push_back("Clean: the output ends in half a line");
  }
  if (EndsInHalfLine(run.report)) findings.push_back("Clean: the report ends in half a line");
  std::istringstream lines(run.report);
  for (std::string line; std::getline(lines, line);) {
    // Parsing without exceptions marks bad input as discarded. An empty line fails to parse too,
    // so it is reported.
    if (nlohmann::json::parse(line, nullptr, false).is_discarded()) {
      findings.push_back("Clean: a report line is not JSON");
    }
  }
}

}  // namespace quorv::campaign
