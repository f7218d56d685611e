// restore: a probe put back exactly as a backup holds it, whatever the versions say.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "actions/probe_restore.h"
#include "actions/probe_verify.h"
#include "cli/command_spec.h"
#include "cli/commands.h"
#include "cli/outcome_record.h"
#include "cli/port_runner.h"
#include "cli/text_output.h"
#include "firmware/firmware_verify.h"
#include "loader/identity.h"

namespace quorv::cli {
namespace {

// Implements the restore command. RunRestore needs at least one of --firmware and --logic, checks
// the port count, then loads and checks each backup file before any port is opened, stopping with
// that file's exit status at the first bad one. It then runs ProbeRestore on each port through
// RunOnPorts, and every port shares the one Backups object, held by a shared_ptr that the job
// captures. ProbeRestore connects and builds a RestoreRequest that points into those backups. It
// then either reports a plan for --dry-run or hands the request to RestoreProbe and turns the
// result into the port's failure, JSON and text. All ports' outcomes are printed as one record and
// combined into the exit status.
constexpr std::string_view kFooter = R"(
Puts back what 'quorvctl backup' read, whatever versions the probe reports.
--firmware FILE: the firmware area is erased, every record of the backup is
programmed, the whole area is read back (each byte the backup leaves out must
read erased), and only then the marker word is written as the backup found it
(not at all when it was erased). --logic FILE: the EPLD gets the backup's fuse
rows and signature (U), is verified, and ISP mode is left. The probe is
identified again at the end.

Only a whole backup is taken: its header names it a backup, its count record
matches its records, it ends with its end record and every record lies in the
firmware area; a logic backup has its note, fuse count, fuse checksum, signature
and transmission checksum, all matching. Anything else, a release image
included, is refused before the probe is touched (exit status 5); 'quorvctl
update' programs release images.

--dry-run connects, identifies, reads and checks the files and tells what would
be written, and changes nothing on the probe. A stop (Ctrl+C) is honoured before
the first erase and before the logic, which then stay as they were.

  quorvctl -p /dev/ttyUSB0 restore --firmware probe.srec --logic probe.jed)";

// Binds each option straight into inv.restore, where RunRestore and ProbeRestore read it; none is
// required here, as RunRestore itself checks that a file was named.
void AddRestoreOptions(CLI::App& command, Invocation& inv) {
  command
      .add_option("--firmware", inv.restore.firmwareFile,
                  "put back the firmware area from this backup S-record file")
      ->type_name("FILE");
  command
      .add_option("--logic", inv.restore.logicFile,
                  "put back the EPLD's fuse rows and signature from this backup JEDEC file")
      ->type_name("FILE");
  command.add_flag("--dry-run", inv.restore.dryRun,
                   "connect, identify, read and check the files and tell what would be "
                   "written; change nothing on the probe");
}

// The backups, read and checked once before any port is opened.
struct Backups {
  // Engaged only when --firmware named a file; once ProbeRestore sees it the load has succeeded,
  // since RunRestore returns on any failed load.
  std::optional<ImageLoad<FirmwareBackupImage>> firmware;
  std::optional<ImageLoad<LogicBackupImage>> logic;
};

// Turns a refused backup into exit kExitBadInput with the image-bad status, keeping the error's
// address. The reason text is searched for the header complaint, so a release image given with
// "--logic" gets the hint to use 'quorvctl update --logic FILE'.
Failure BackupFailure(const char* what, const ImageError& error, const char* option) {
  Failure failure =
      StatusFailure(kExitBadInput, std::string("checking the ") + what + " backup", kImageBad);
  failure.address = error.address;
  failure.detail = error.Describe() + "; nothing on the probe was changed";
  if (error.reason.find("does not name it a backup") != std::string::npos) {
    failure.hint =
        std::string("a release image is programmed by 'quorvctl update ") + option + " FILE'";
  }
  return failure;
}

// A step that ended with kOk status still failed and exits with kExitProbeOperation; any other
// status picks its exit through ExitForOperation.
Failure RestoreFailure(const ActionFailure& failed) {
  Failure failure = failed.status == kOk ? MakeFailure(kExitProbeOperation, failed.step)
                                         : StatusFailure(ExitForOperation(failed.status),
                                                         failed.step, failed.status);
  failure.address = failed.address;
  failure.detail = failed.detail;
  if (failed.fuseRow) failure.detail += " (fuse row " + std::to_string(*failed.fuseRow) + ")";
  // A failure while leaving ISP mode offers power cycling, any other failure that was not a stop
  // suggests repeating with the same files, and a stop outside that step gets no hint.
  const bool ispLeft = failed.kind != StepKind::kLeavingIspMode;
  if (failed.status != kStopped && ispLeft) {
    failure.hint = "restore again from the same files";
  } else if (!ispLeft) {
    failure.hint = "restore again, or power the probe off and on";
  }
  return failure;
}

// Tested in this order: a set marker, an erased one (which the help says is not written at all),
// and otherwise the backup's own marker bytes in hex.
std::string MarkerText(const FirmwareBackupHeader& header) {
  if (header.Marked()) return "the marker word set";
  if (header.MarkerErased()) return "the marker word left erased, as in the backup";
  return "the marker word " + HexBytes({header.marker.begin(), header.marker.end()}) +
         " as in the backup";
}

// Does the restore on one port and holds only references, to the options, the backups, the session
// and the outcome, so each must outlive Run; one is built per port job.
class ProbeRestore {
 public:
  ProbeRestore(const Invocation& inv, const Backups& backups, PortSession& session,
               PortOutcome& outcome)
      : opt_(inv.restore), backups_(backups), session_(session), outcome_(outcome) {}

  void Run() {
    // A failed Connect is this port's whole outcome; no plan or result is reported.
    if (auto failure = session_.Connect()) {
      outcome_.failure = failure;
      return;
    }
    RestoreRequest request;
    // The request points into the shared backups; a part that was not given stays null, which
    // ReportPlan and Report test.
    if (backups_.firmware) request.firmware = &*backups_.firmware->image;
    if (backups_.logic) request.logic = &*backups_.logic->image;
    // A dry run returns before RestoreProbe is called, so nothing past Connect goes to the probe.
    if (opt_.dryRun) {
      ReportPlan(request);
      return;
    }
    session_.ui().SetStatusText("Restoring the probe please wait....");
    const RestoreResult result =
        RestoreProbe(session_.link(), session_.ui().Steps(), session_.identity(), request);
    if (result.identifyStart) session_.LogIdentify(*result.identifyStart, result.identity.after);
    if (result.failure) outcome_.failure = RestoreFailure(*result.failure);
    session_.ui().SetStatusText(result.Passed() ? "Restore passed." : "Restore failed!");
    Report(request, result);
  }

 private:
  nlohmann::json ImageJson(ImageStatus status, const std::filesystem::path& file) const {
    nlohmann::json json = {{"status", std::string(ImageStatusName(status))}};
    if (!file.empty()) json["file"] = file.string();
    return json;
  }

  // Builds the dry-run record from the loaded backups alone: record and byte counts come from the
  // image, the identity is the one Connect read, and outcome_.dryRun marks the port as unchanged.
  void ReportPlan(const RestoreRequest& request) {
    const std::string& port = session_.port();
    nlohmann::json json = nlohmann::json::object();
    AddIdentity(json, session_.identity(), "before");
    json["dryRun"] = true;
    nlohmann::json plan = nlohmann::json::object();
    if (const FirmwareBackupImage* firmware = request.firmware) {
      plan["firmware"] = {{"file", opt_.firmwareFile.string()},
                          {"records", firmware->image.dataRecords},
                          {"bytes", firmware->image.DataBytes()},
                          {"marked", firmware->header.Marked()}};
      outcome_.text += port + ": firmware: would erase the firmware area and write " +
                       std::to_string(firmware->image.DataBytes()) + " bytes in " +
                       std::to_string(firmware->image.dataRecords) + " records from " +
                       Printable(opt_.firmwareFile.filename().string()) + ", " +
                       MarkerText(firmware->header) + "\n";
    }
    if (const LogicBackupImage* logic = request.logic) {
      const std::string signature = UesCharacters(logic->signatureBits);
      plan["logic"] = {{"file", opt_.logicFile.string()}, {"signature", signature}};
      outcome_.text += port + ": logic: would write 134 fuse rows and the signature " +
                       Printable(signature) + " from " +
                       Printable(opt_.logicFile.filename().string()) + "\n";
    }
    json["plan"] = plan;
    outcome_.json = json;
    outcome_.dryRun = true;
    session_.ui().SetStatusText("Dry run: nothing was changed on the probe.");
  }

  // The JSON is filled on every path, failure included, so the record shows what each part
  // reached; text lines are added only when no failure was recorded.
  void Report(const RestoreRequest& request, const RestoreResult& result) {
    const std::string& port = session_.port();
    nlohmann::json json = nlohmann::json::object();
    if (result.identity.after) AddIdentity(json, *result.identity.after, "after");
    AddIdentity(json, session_.identity(), "before");
    json["images"] = {{"firmware", ImageJson(result.firmware, opt_.firmwareFile)},
                      {"logic", ImageJson(result.logic, opt_.logicFile)}};
    if (request.logic != nullptr) {
      json["images"]["logic"]["signature"] = UesCharacters(request.logic->signatureBits);
    }
    outcome_.json = json;
    outcome_.identity = result.identity;
    if (outcome_.failure) return;
    if (const FirmwareBackupImage* firmware = request.firmware) {
      outcome_.text += port + ": firmware: restored from " +
                       Printable(opt_.firmwareFile.filename().string()) + " and read back whole (" +
                       std::to_string(firmware->image.dataRecords) + " records), " +
                       MarkerText(firmware->header) + "\n";
    }
    if (const LogicBackupImage* logic = request.logic) {
      outcome_.text += port + ": logic: restored from " +
                       Printable(opt_.logicFile.filename().string()) +
                       " and verified (134 fuse rows, the signature " +
                       Printable(UesCharacters(logic->signatureBits)) + ")\n";
    }
    // Not tested here: reached only without a failure, which relies on RestoreProbe filling the
    // identity after whenever it succeeds.
    const ProbeIdentity& now = *result.identity.after;
    outcome_.text += port + ": the probe now reports firmware " +
                     FormatVersion(now.firmwareVersion) + ", logic " +
                     FormatVersion(now.logicVersion) + "\n";
  }

  const RestoreCommandOptions& opt_;
  const Backups& backups_;
  PortSession& session_;
  PortOutcome& outcome_;
};

// Usage, then port count, then files, then ports: a bad invocation or a bad file fails with its
// own exit status and no port is opened.
int RunRestore(const Invocation& inv, Console& console) {
  const RestoreCommandOptions& opt = inv.restore;
  if (opt.firmwareFile.empty() && opt.logicFile.empty()) {
    std::fputs("error: restore needs --firmware FILE, --logic FILE or both\n", stderr);
    return kExitUsage;
  }
  // A non-negative value is an exit status that ends the command; a negative one lets it go on.
  if (const int bad = CheckPortCount(inv, false); bad >= 0) return bad;
  // Read and checked whole before any port is opened: a file that is not a
  // whole backup costs the probe nothing.
  auto backups = std::make_shared<Backups>();
  std::optional<Failure> bad;
  if (!opt.firmwareFile.empty()) {
    backups->firmware = LoadFirmwareBackup(opt.firmwareFile);
    if (!*backups->firmware) {
      bad = BackupFailure("firmware", backups->firmware->error, "--firmware");
    }
  }
  // The logic file is read only when the firmware file passed, so at most one refusal is reported,
  // the firmware's first.
  if (!bad && !opt.logicFile.empty()) {
    backups->logic = LoadLogicBackup(opt.logicFile);
    if (!*backups->logic) bad = BackupFailure("logic", backups->logic->error, "--logic");
  }
  if (bad) {
    console.Line(FormatErrorLine("", *bad));
    return bad->exit;
  }
  const auto outcomes =
      RunOnPorts(inv.global, console, [&inv, backups](PortSession& session, PortOutcome& outcome) {
        ProbeRestore(inv, *backups, session, outcome).Run();
      });
  PrintOutcomeRecord("restore", outcomes, inv.global.json);
  return CombinedExit(outcomes);
}

}  // namespace

// Listed in AllCommands; it has no prepareWatch, so watch does not run restore.
extern constinit const CommandSpec kRestoreCommand{
    .name = "restore",
    .summary = "put back exactly what a backup holds, whatever the versions",
    .footer = kFooter,
    .needsProbe = true,
    .addOptions = AddRestoreOptions,
    .run = RunRestore,
};

}  // namespace quorv::cli
