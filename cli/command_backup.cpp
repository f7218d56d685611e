// backup: the probe's firmware area and EPLD read into files that update takes back.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "actions/probe_backup.h"
#include "cli/action_failure.h"
#include "cli/command_spec.h"
#include "cli/commands.h"
#include "cli/outcome_record.h"
#include "cli/port_runner.h"
#include "cli/text_output.h"
#include "firmware/flash_map.h"
#include "firmware/output_file.h"

namespace quorv::cli {
namespace {

// Footer handed to kBackupCommand. Keep it in step with CheckFiles and FileFailure, which produce
// the usage and write-failure cases it describes.
constexpr std::string_view kFooter = R"(
Reads the probe into files that 'quorvctl restore' puts back, changing nothing
on the probe. --firmware FILE: the whole firmware area 0x1040000..0x10FFFFF as
S-records: an S0 header naming the file a backup, with the serial number, the
time (UTC) and the marker word as found; S3 records of 32 bytes for every line
that is not erased (the marker word left out); an S5 record with their count and
the S7 end record, so that a file cut short is known. --logic FILE: the EPLD's
134 fuse rows, read in ISP mode (left again always), as a JEDEC fuse map with a
note naming it a backup, its fuse count (QF), fuse checksum (C), the signature
(U) and the transmission checksum. At 115200 bit/s the firmware area takes
about 80 s.

Each file must be a regular file or new: a link, device, FIFO, socket or folder
is refused, also with --force, and so is one file named twice; an existing file
is kept and the command refuses with exit status 2 unless --force. All this is
checked before the probe is read. A file is written to a new temporary file
beside it, synced and renamed into place, so a failed or interrupted backup
never leaves half a file; a write that fails ends with exit status 7 and the
system's reason.

  quorvctl -p /dev/ttyUSB0 backup --firmware probe.srec --logic probe.jed
  quorvctl -p /dev/ttyUSB0 restore --firmware probe.srec --logic probe.jed)";

// The options write straight into inv.backup, which CheckFiles and ProbeBackup read later.
void AddBackupOptions(CLI::App& command, Invocation& inv) {
  command
      .add_option("--firmware", inv.backup.firmwareFile,
                  "write the firmware area to this S-record file")
      ->type_name("FILE");
  command
      .add_option("--logic", inv.backup.logicFile, "write the EPLD's fuse map to this JEDEC file")
      ->type_name("FILE");
  command.add_flag("--force", inv.backup.force, "overwrite files that exist");
}

// One decimal place, e.g. 80.04 gives "80.0 s".
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

// kExists and the not-regular or no-folder cases are usage errors. kSystem, and any kind the
// switch does not name, reaches kExitOutputLost with the system's reason.
Failure FileFailure(const std::filesystem::path& path, const OutputFileProblem& file) {
  const std::string name = Printable(path.string());
  switch (file.kind) {
    case OutputFileProblem::Kind::kExists:
      return MakeFailure(kExitUsage, "writing " + name, "the file exists", "--force replaces it");
    case OutputFileProblem::Kind::kNotRegular:
    case OutputFileProblem::Kind::kNoFolder:
      return MakeFailure(kExitUsage, "writing " + name, Printable(file.reason));
    case OutputFileProblem::Kind::kSystem:
      break;
  }
  return MakeFailure(kExitOutputLost, "writing " + name,
                     Printable(file.reason) + "; the file was not written");
}

// One is made per port; it holds references to the invocation, session and outcome, so it must not
// outlive the RunOnPorts callback.
class ProbeBackup {
 public:
  ProbeBackup(const Invocation& inv, PortSession& session, PortOutcome& outcome)
      : opt_(inv.backup), session_(session), outcome_(outcome) {}

  // If Connect fails, only that failure is recorded: no identity and no backup JSON.
  void Run() {
    if (auto failure = session_.Connect()) {
      outcome_.failure = failure;
      return;
    }
    const ProbeIdentity& id = session_.identity();
    AddIdentity(outcome_.json, id, "before");
    BackupRequest request;
    request.firmwareFile = opt_.firmwareFile;
    request.logicFile = opt_.logicFile;
    request.overwrite = opt_.force;
    request.serialNumber = id.serialNumber;
    request.time = UtcNow();
    nlohmann::json json = nlohmann::json::object();
    std::optional<Failure> failure;
    // Keeps only the first failure. Firmware is handled before logic, so a firmware failure is
    // reported over a logic one, while both JSON entries are still filled.
    auto keep = [&failure](Failure f) {
      if (!failure) failure = std::move(f);
    };
    session_.ui().SetStatusText("Reading the probe please wait....");
    // Both reads run in this one call; each part is reported only when the result holds it.
    const ProbeBackupResult r = BackupProbe(session_.link(), session_.ui().Steps(), request);
    if (r.firmware) Firmware(*r.firmware, json["firmware"], keep);
    if (r.logic) Logic(*r.logic, json["logic"], keep);
    outcome_.json["backup"] = json;
    session_.ui().SetStatusText(failure ? "Backup failed!" : "Backup passed.");
    outcome_.failure = failure;
  }

 private:
  template <typename Keep>
  void Firmware(const FirmwareBackup& r, nlohmann::json& json, Keep keep) {
    const double seconds = r.seconds;
    const std::string file = Printable(opt_.firmwareFile.string());
    // The JSON entry is set before any check, so a failed part still appears with status "failed".
    json = {{"status", r.Written() ? "written" : "failed"}, {"file", opt_.firmwareFile.string()}};
    // A read failure carries the address where reading stopped and ends the report of this part;
    // no statistics are added.
    if (r.status != kOk) {
      Failure failure =
          StatusFailure(ExitForOperation(r.status), "reading the firmware area", r.status);
      failure.address = r.failedAt;
      failure.detail = "no file was written";
      keep(failure);
      return;
    }
    // The read succeeded, but the file could not be written.
    if (r.file) {
      keep(FileFailure(opt_.firmwareFile, *r.file));
      return;
    }
    // What the bytes alone take on the line: ten bits each, start and stop included.
    const std::uint64_t areaBytes = kFirmwareAreaEnd - kFirmwareAreaFirst;
    // Ten bits per byte: at 115200 bit/s that is 11520 bytes a second. This is a lower bound
    // beside the measured seconds.
    const double lineSeconds = static_cast<double>(areaBytes) * 10.0 / session_.link().speed;
    json.update({{"records", r.dataRecords},
                 {"bytes", r.dataBytes},
                 {"marked", r.marked},
                 {"seconds", seconds},
                 {"lineSeconds", lineSeconds}});
    outcome_.text +=
        session_.port() + ": firmware: " + std::to_string(areaBytes) + " bytes read into " + file +
        " in " + Seconds(seconds) + " (the data alone " + Seconds(lineSeconds) + " at " +
        std::to_string(session_.link().speed) + " bit/s): " + std::to_string(r.dataRecords) +
        " S3 records, " + std::to_string(r.dataBytes) + " bytes not erased" +
        (r.marked ? "" : "; the marker word was not set, and a restore leaves it so") + "\n";
  }

  template <typename Keep>
  void Logic(const LogicBackup& r, nlohmann::json& json, Keep keep) {
    const std::string file = Printable(opt_.logicFile.string());
    json = {{"status", r.Written() ? "written" : "failed"}, {"file", opt_.logicFile.string()}};
    // Recorded whenever leaving ISP mode failed, even if the read failed as well.
    if (r.read.ispLeave != kOk) json["ispLeft"] = false;
    // A read failure outranks a failed exit from ISP mode; only one of the two is kept. The fuse
    // row is appended when the result names one.
    if (r.read.status != kOk) {
      Failure failure =
          StatusFailure(ExitForOperation(r.read.status), "reading the logic", r.read.status);
      failure.detail = r.read.message;
      if (r.read.row) failure.detail += " (fuse row " + std::to_string(*r.read.row) + ")";
      keep(failure);
    } else if (r.read.ispLeave != kOk) {
      keep(IspLeaveFailure(r.read.ispLeave));
    }
    // A file problem is kept as well, but keep drops it if a read failure or an earlier firmware
    // failure came first.
    if (r.file) keep(FileFailure(opt_.logicFile, *r.file));
    // The signature and the text line appear only for a written file.
    if (!r.Written()) return;
    json["signature"] = r.signature;
    outcome_.text += session_.port() + ": logic: 134 fuse rows and the signature " +
                     Printable(r.signature) + " read into " + file + "\n";
  }

  const BackupCommandOptions& opt_;
  PortSession& session_;
  PortOutcome& outcome_;
};

// The files are named before the probe is touched: none missing, none twice,
// none that exists without --force, none that is not a regular file.
int CheckFiles(const BackupCommandOptions& opt) {
  // Returns an exit status for a usage error, or -1 when all is well. Nothing here touches a port.
  if (opt.firmwareFile.empty() && opt.logicFile.empty()) {
    std::fputs("error: backup needs --firmware FILE, --logic FILE or both\n", stderr);
    return kExitUsage;
  }
  // Only compared when both are given; one file for both parts is refused before its existence is
  // checked.
  if (!opt.firmwareFile.empty() && !opt.logicFile.empty() &&
      SameOutputFile(opt.firmwareFile, opt.logicFile)) {
    std::fputs("error: backup needs two files for --firmware and --logic; both name one file\n",
               stderr);
    return kExitUsage;
  }
  // Firmware is checked before logic; the first problem found ends the check.
  for (const auto* path : {&opt.firmwareFile, &opt.logicFile}) {
    if (path->empty()) continue;
    const auto problem = CheckOutputFile(*path, opt.force);
    if (!problem) continue;
    const std::string name = Printable(path->string());
    if (problem->kind == OutputFileProblem::Kind::kExists) {
      std::fprintf(stderr, "error: %s exists; --force replaces it; nothing was read\n",
                   name.c_str());
    } else {
      std::fprintf(stderr,
                   "error: %s %s; a backup is written only as a regular file; nothing "
                   "was read\n",
                   name.c_str(), Printable(problem->reason).c_str());
    }
    return kExitUsage;
  }
  return -1;
}

int RunBackup(const Invocation& inv, Console& console) {
  // Both checks use -1 for success, so any non-negative value is an exit status returned before
  // any port is opened.
  if (const int bad = CheckPortCount(inv, false); bad >= 0) return bad;
  if (const int bad = CheckFiles(inv.backup); bad >= 0) return bad;
  // The callback runs once for each port session, with a fresh ProbeBackup each time.
  const auto outcomes =
      RunOnPorts(inv.global, console, [&inv](PortSession& session, PortOutcome& outcome) {
        ProbeBackup(inv, session, outcome).Run();
      });
  PrintOutcomeRecord("backup", outcomes, inv.global.json);
  // CombinedExit folds the outcomes of all ports into one exit status.
  return CombinedExit(outcomes);
}

}  // namespace

// constinit: the spec is built at compile time, so it is ready before any dynamic initialisation
// that might read it.
extern constinit const CommandSpec kBackupCommand{
    .name = "backup",
    .summary = "read firmware and logic into files that restore puts back",
    .footer = kFooter,
    .needsProbe = true,
    .addOptions = AddBackupOptions,
    .run = RunBackup,
};

}  // namespace quorv::cli
