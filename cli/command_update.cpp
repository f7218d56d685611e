// update: firmware and logic to the newest images, by the dialog's rules.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "actions/probe_update.h"
#include "cli/action_failure.h"
#include "cli/command_spec.h"
#include "cli/commands.h"
#include "cli/given_images.h"
#include "cli/json_output.h"
#include "cli/outcome_record.h"
#include "cli/port_runner.h"
#include "cli/text_output.h"
#include "firmware/firmware_image.h"
#include "firmware/firmware_verify.h"
#include "firmware/image_catalogue.h"
#include "firmware/packed_writes.h"
#include "loader/identity.h"
#include "logic/jedec.h"
#include "logic/jedec_fields.h"
#include "logic/update_plan.h"
#include "ui/step_texts.h"

namespace quorv::cli {
namespace {

// Implements the update command. PrepareUpdate reads any files named on the command line once and
// refuses bad ones and backups before a port opens, then returns a job that runs ProbeUpdate on
// each port. ProbeUpdate connects, fills an UpdateRequest from the options and those images, and
// leaves the choice of what to program, and the plan for --dry-run, to UpdateProbe. The result
// becomes the port's failure, JSON and text, with packed-write fallbacks told through FallbackText
// and WritesJson. RunUpdate serves the plain command, and WatchUpdate serves watch after checking
// that each part can find an image.
constexpr std::string_view kFooter = R"(
The firmware is programmed only when the newest QVXPQ3FW.NNN image in --images
differs from the version the probe reports, the logic only when the newest
COPJED20.NNN differs from the probe's logic version; a probe whose serial number
has 10 characters and ends in 'C' gets COPJED21.NNN of that version instead.
ISP mode is always left after a logic update, and a failure to leave it fails
the update (exit status 4): the logic does not run while the EPLD is in ISP
mode. The probe is identified again at the end.

--firmware FILE and --logic FILE take a file's version from a three-digit
extension (.105 is release 1.05) and apply the same rule; a file without such an
extension is always programmed (logic then carries the signature of version 000).

The images needed are checked completely before anything on the probe changes:
a bad file, or no image at all for a part (also for a blank probe: no image is
never up to date), ends the command with exit status 5 and the probe untouched.

--packed[=BYTES] sends firmware records that follow each other in the flash as
one program command of up to BYTES (default 1024), never across a sector, instead
of one command per record, whatever their lengths: the command is padded to
whole words once, at its end. The marker is still written last. The first such
command is read back: when the loader refuses it or it reads back wrong, a line
says so and the run goes on one command per record.

--only firmware (or logic) leaves the other part as it is and needs no image for
it. --start tells the loader to start the firmware after a successful update,
as 'quorvctl start' does; after a failure it is not sent.

--dry-run connects, identifies, reads and checks the images and tells what
would be programmed, from which file and why, and changes nothing on the probe.

A file that 'quorvctl backup' wrote is refused (exit status 5): 'quorvctl
restore' puts a backup back as it was, whatever the versions say.)";

// --packed's BYTES: a decimal number from 4 up to what one request frame carries.
std::size_t ParsePackedBytes(const std::string& text) {
  // At most nine digits keeps std::stoul inside even a 32-bit unsigned long. Text that is not all
  // digits counts as 0, falls below the minimum and gets the same message: "abc" and "2" are
  // refused, and "0010" reads as 10.
  constexpr std::size_t kMinPackedBytes = 4;
  const bool digits =
      !text.empty() && text.size() <= 9 &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  const std::size_t bytes = digits ? std::stoul(text) : 0;
  if (bytes < kMinPackedBytes || bytes > kMaxPackedBytes) {
    throw CLI::ValidationError("--packed takes a number of bytes from " +
                               std::to_string(kMinPackedBytes) + " to " +
                               std::to_string(kMaxPackedBytes) + ", not '" + text + "'");
  }
  return bytes;
}

// Binds every option into inv.update; --packed goes through ParsePackedBytes, whose
// ValidationError fails the parse with its own message.
void AddUpdateOptions(CLI::App& command, Invocation& inv) {
  command
      .add_option("--firmware", inv.update.firmwareFile,
                  "use this S-record file instead of the newest firmware image")
      ->type_name("FILE");
  command
      .add_option("--logic", inv.update.logicFile,
                  "use this JEDEC file instead of the newest logic image")
      ->type_name("FILE");
  command.add_flag("--verify", inv.update.verify,
                   "after programming, read back every programmed record and compare");
  command
      .add_option("--only", inv.update.only,
                  "update only the firmware or only the logic; the other needs no image")
      ->type_name("firmware|logic")
      ->check(CLI::IsMember({"firmware", "logic"}));
  command.add_flag("--dry-run", inv.update.dryRun,
                   "connect, identify, read and check the images and tell what would be "
                   "programmed and why; change nothing on the probe");
  // A callback of its own, as CLI11's range check would only say "Value abc not in range".
  command
      .add_option_function<std::string>(
          "--packed",
          [&inv](const std::string& text) { inv.update.packedBytes = ParsePackedBytes(text); },
          "send firmware records that follow each other as one program command of "
          "up to BYTES (default 1024, at most 1488); falls back to one command per "
          "record when the loader does not take them")
      ->expected(0, 1)
      ->default_str(std::to_string(kDefaultPackedBytes))
      ->option_text("[=BYTES]");
  command.add_flag("--start", inv.update.start,
                   "after a successful update, tell the loader to start the firmware (as "
                   "'quorvctl start'); not after a failure");
}

// A failure of the update action as a failed step of this port.
Failure UpdateFailure(const ActionFailure& failed) {
  // A bad image exits kExitBadInput, like the files checked before a port opens; a step that ended
  // with kOk still failed and exits kExitProbeOperation; any other status picks its exit through
  // ExitForOperation.
  const bool image = failed.status == kImageBad;
  Failure failure = failed.status == kOk
                        ? MakeFailure(kExitProbeOperation, failed.step)
                        : StatusFailure(image ? kExitBadInput : ExitForOperation(failed.status),
                                        failed.step, failed.status);
  failure.address = failed.address;
  failure.detail = failed.detail;
  // A fuse row is named only for a probe step, not for an image fault.
  if (failed.fuseRow && !image)
    failure.detail += " (fuse row " + std::to_string(*failed.fuseRow) + ")";
  // Only a failure while leaving ISP mode gets a hint, as the footer says the logic does not run
  // while the EPLD is in that mode.
  if (failed.kind == StepKind::kLeavingIspMode)
    failure.hint = "update again, or power the probe off and on";
  return failure;
}

using GivenUpdateImages = GivenImages<FirmwareImage>;

// The line that tells why packed writes were given up, without the port.
std::string FallbackText(const PackedFallback& fallback) {
  // Builds, e.g., "packed writes: the 512-byte program command at <address> did not read back
  // right; going on with one program command per record". A refusal puts the status code and name
  // in place of the read-back clause.
  const std::string command = "the " + std::to_string(fallback.length) +
                              "-byte program command at " + HexAddress(fallback.address);
  std::string text = "packed writes: ";
  if (fallback.reason == PackedFallback::Reason::kRefused) {
    text += "the loader refused " + command + " (" + std::to_string(fallback.status) + " " +
            std::string(StatusName(fallback.status)) + ")";
  } else {
    text += command + " did not read back right";
    if (fallback.mismatch) text += " (" + DescribeMismatch(*fallback.mismatch) + ")";
  }
  if (fallback.erasedSector) {
    text += "; sector " + HexAddress(*fallback.erasedSector) + " erased again";
  }
  return text + "; going on with one program command per record";
}

// How the firmware's records went out, for the outcome record.
nlohmann::json WritesJson(std::size_t packedBytes, const FirmwareRunResult& run) {
  // A packedBytes of 0 means one command per record, and maxBytes is then left out; fellBack
  // appears only when packing was given up, with code only for a refusal.
  nlohmann::json json = {{"mode", packedBytes != 0 ? "packed" : "one-per-record"},
                         {"programCommands", run.programCommands}};
  if (packedBytes != 0) json["maxBytes"] = packedBytes;
  if (run.fallback) {
    const PackedFallback& fallback = *run.fallback;
    nlohmann::json why = {
        {"reason",
         fallback.reason == PackedFallback::Reason::kRefused ? "refused" : "read-back-differs"},
        {"address", fallback.address},
        {"length", fallback.length}};
    if (fallback.reason == PackedFallback::Reason::kRefused) why["code"] = fallback.status;
    if (fallback.erasedSector) why["erasedSector"] = *fallback.erasedSector;
    json["fellBack"] = why;
  }
  return json;
}

// Runs update on one port. It holds references to the invocation, the given images, the session
// and the outcome, and keeps UpdateProbe's result for ReportPlan and Report.
class ProbeUpdate {
 public:
  ProbeUpdate(const Invocation& inv, const GivenUpdateImages& given, PortSession& session,
              PortOutcome& outcome)
      : inv_(inv), given_(given), session_(session), outcome_(outcome) {}

  void Run() {
    if (auto failure = session_.Connect()) {
      outcome_.failure = failure;
      // The JSON is reset to an empty object, so a failed connection reports nothing else for this
      // port.
      outcome_.json = nlohmann::json::object();
      return;
    }
    const UpdateOptions& opt = inv_.update;
    UpdateRequest request;
    request.imageDirectory = inv_.global.images;
    request.firmwareFile = opt.firmwareFile;
    request.logicFile = opt.logicFile;
    // E.g. --only logic sets firmware false and logic true; with no --only both are true.
    request.firmware = opt.only != "logic";
    request.logic = opt.only != "firmware";
    request.verify = opt.verify;
    request.packedBytes = opt.packedBytes;
    // Captures this, so it must only be called while this ProbeUpdate lives, which is during Run;
    // each fallback becomes a note on the session.
    request.onFallback = [this](const PackedFallback& fallback) {
      session_.Note(FallbackText(fallback));
    };
    if (given_.firmware) request.firmwareImage = &*given_.firmware->image;
    if (given_.logic) request.logicImage = &*given_.logic->image;
    // Unlike restore, a dry run still calls UpdateProbe, with planOnly set, because the plan
    // ReportPlan prints comes from result_.
    request.planOnly = opt.dryRun;
    result_ = UpdateProbe(session_.link(), session_.ui().Steps(), session_.identity(), request);
    if (result_.identifyStart) session_.LogIdentify(*result_.identifyStart, result_.identity.after);
    if (result_.failure) outcome_.failure = UpdateFailure(*result_.failure);
    // A dry run that failed falls through to Report, so its failure is recorded like a real run's.
    if (opt.dryRun && !result_.failure) {
      ReportPlan();
      return;
    }
    session_.ui().SetStatusText(UpdateEndText(request.firmware, request.logic, result_.Passed()));
    Report();
    // Report assigns outcome_.text, so StartFirmware, which appends to it, must come after Report
    // or its line would be lost.
    if (result_.Passed() && inv_.update.start) StartFirmware(session_, outcome_);
  }

 private:
  // Dereferences the identity before: valid only once UpdateProbe has filled result_, which Run
  // does before either report uses it.
  const ProbeIdentity& Before() const { return *result_.identity.before; }

  static nlohmann::json ImageJson(const ImageOutcome& image) {
    nlohmann::json json = {{"status", std::string(ImageStatusName(image.status))}};
    if (!image.plan.path.empty()) json["file"] = image.plan.path.string();
    if (image.version) json["version"] = FormatVersion(*image.version);
    return json;
  }

  // Why an image would be programmed or not, in words.
  static std::string Reason(const ImageOutcome& image, std::uint16_t probeHas) {
    // Tested in this order: --only first, then a file without a version, then an equal version; a
    // probe at an older version than the image gives "the probe has <old>, the image carries
    // <new>".
    if (image.status == ImageStatus::kSkipped) return "left out by --only";
    const std::string has = "the probe has " + FormatVersion(probeHas);
    if (!image.plan.version) return "the file's name carries no version: always programmed";
    if (!image.plan.program) return has + ", as the image";
    return has + ", the image carries " + FormatVersion(*image.plan.version);
  }

  // --dry-run: the plan, with the images read and checked; nothing sent that
  // changes the probe.
  void ReportPlan() {
    const std::string& port = session_.port();
    nlohmann::json json = nlohmann::json::object();
    AddIdentity(json, Before(), "before");
    json["dryRun"] = true;
    nlohmann::json plan = nlohmann::json::object();
    // One entry per part, both in the JSON plan and as a text line; file and version appear only
    // when the plan has them.
    auto one = [&](const char* what, const ImageOutcome& image, std::uint16_t probeHas) {
      const std::string reason = Reason(image, probeHas);
      nlohmann::json item = {{"program", image.plan.program}, {"reason", reason}};
      if (!image.plan.path.empty()) item["file"] = image.plan.path.string();
      if (image.plan.version) item["version"] = FormatVersion(*image.plan.version);
      plan[what] = item;
      outcome_.text += port + ": " + what + ": " +
                       (image.plan.program ? "would program " + image.plan.path.filename().string()
                                           : std::string("would leave as it is")) +
                       " (" + reason + ")\n";
    };
    one("firmware", result_.firmware, Before().firmwareVersion);
    one("logic", result_.logic, Before().logicVersion);
    json["plan"] = plan;
    outcome_.json = json;
    outcome_.dryRun = true;
    session_.ui().SetStatusText("Dry run: nothing was changed on the probe.");
  }

  // Builds the JSON on every path, failure included, and the text only when the port passed; the
  // text replaces whatever outcome_ held.
  void Report() {
    const std::string& port = session_.port();
    nlohmann::json json = nlohmann::json::object();
    // Unknown when the update failed before the probe was identified again.
    if (result_.identity.after) AddIdentity(json, *result_.identity.after, "after");
    AddIdentity(json, Before(), "before");
    json["images"] = {{"firmware", ImageJson(result_.firmware)},
                      {"logic", ImageJson(result_.logic)}};
    if (result_.firmwareRun) {
      json["images"]["firmware"]["writes"] =
          WritesJson(inv_.update.packedBytes, *result_.firmwareRun);
    }
    outcome_.json = json;
    outcome_.identity = result_.identity;
    if (outcome_.failure) return;

    // One line per part: left out by --only, up to date (with the file named when it was
    // verified), or programmed from the image's file, always with the version the probe had
    // before.
    auto describe = [&](const char* what, const ImageOutcome& image, std::uint16_t was) {
      std::string line = port + ": " + what + ": ";
      const ImageStatus status = image.status;
      if (status == ImageStatus::kSkipped) {
        return line + "left as it was (" + FormatVersion(was) + ", --only)\n";
      }
      if (!image.plan.program) {
        return line + "up to date (" + FormatVersion(was) + ")" +
               (status == ImageStatus::kVerified
                    ? ", verified against " + image.plan.path.filename().string()
                    : "") +
               "\n";
      }
      line += image.plan.path.filename().string() + " programmed";
      if (status == ImageStatus::kVerified) line += " and verified";
      line += " (was " + FormatVersion(was) + ")";
      // The address comparison tells the firmware part from the logic, since only firmware runs
      // carry packed-write results.
      if (&image == &result_.firmware && result_.firmwareRun && result_.firmwareRun->fallback) {
        line += "; packed writes fell back to one command per record";
      }
      return line + "\n";
    };
    // Not tested here: reached only without a failure, which relies on UpdateProbe filling the
    // identity after whenever it succeeds.
    const ProbeIdentity& now = *result_.identity.after;
    outcome_.text = describe("firmware", result_.firmware, Before().firmwareVersion) +
                    describe("logic", result_.logic, Before().logicVersion) + port +
                    ": the probe now reports firmware " + FormatVersion(now.firmwareVersion) +
                    ", logic " + FormatVersion(now.logicVersion) + "\n";
  }

  const Invocation& inv_;
  const GivenUpdateImages& given_;
  PortSession& session_;
  PortOutcome& outcome_;
  UpdateResult result_;
};

// A backup is put back by restore, as it was: an update would apply the
// version rule to it, always set the marker and give the logic the
// signature of its name's version, and take a file cut short for whole.
std::optional<Failure> BackupGiven(const UpdateOptions& opt, const GivenUpdateImages& given) {
  // Both refusals exit kExitBadInput and point to restore with the same option.
  auto refuse = [](const std::filesystem::path& path, const char* option) {
    Failure failure = MakeFailure(kExitBadInput, "checking " + Printable(path.string()),
                                  "the file is a backup of a probe, not a release image");
    failure.hint = std::string("'quorvctl restore ") + option + " FILE' puts a backup back";
    return failure;
  };
  // A firmware backup is recognised by a flag on the loaded image, so only a file that loaded is
  // tested.
  if (given.firmware && given.firmware->image->namesBackup) {
    return refuse(opt.firmwareFile, "--firmware");
  }
  if (!opt.logicFile.empty()) {
    std::string problem;
    // The logic file is read here only for its note; when it cannot be read, problem is dropped
    // and this test refuses nothing.
    const auto fields = ReadJedecFields(opt.logicFile, problem);
    if (fields && fields->note.starts_with(kLogicBackupTag))
      return refuse(opt.logicFile, "--logic");
  }
  return std::nullopt;
}

ProbeCommand PrepareUpdate(const Invocation& inv, Console& console) {
  const UpdateOptions& opt = inv.update;
  // A non-negative result from the --only check ends the command with that status before any file
  // is read.
  if (const int bad = CheckOnlyKeepsGivenFiles(opt.only, opt.firmwareFile, opt.logicFile);
      bad >= 0) {
    return {{}, bad};
  }
  // Files named on the command line are read once, before any port is opened.
  auto given = std::make_shared<GivenUpdateImages>();
  // Load errors come first; the backup test runs only on files that loaded.
  std::optional<Failure> badFile =
      LoadGivenImages(*given, opt.firmwareFile, opt.logicFile,
                      [](const std::filesystem::path& path) { return LoadFirmwareImage(path); });
  if (!badFile) badFile = BackupGiven(inv.update, *given);
  if (badFile) {
    console.Line(FormatErrorLine("", *badFile));
    return {{}, badFile->exit};
  }
  // The job copies the shared_ptr so the images outlive each port's run, but takes inv by
  // reference, so inv must outlive the job; exit -1 marks a job ready to run.
  return {[&inv, given](PortSession& session, PortOutcome& outcome) {
            ProbeUpdate(inv, *given, session, outcome).Run();
          },
          -1};
}

int RunUpdate(const Invocation& inv, Console& console) {
  // Port count, then files, then ports: any exit status found before RunOnPorts is returned with
  // no port opened.
  if (const int bad = CheckPortCount(inv, true); bad >= 0) return bad;
  const ProbeCommand command = PrepareUpdate(inv, console);
  if (command.exit >= 0) return command.exit;
  const auto outcomes = RunOnPorts(inv.global, console, command.job);
  PrintOutcomeRecord("update", outcomes, inv.global.json);
  return CombinedExit(outcomes);
}

ProbeCommand WatchUpdate(const Invocation& inv, Console& console) {
  // Every probe plugged in would fail for want of an image, or a blank one
  // would be taken for up to date: the station is set up wrong.
  const UpdateOptions& update = inv.update;
  // A part counts as given when its file is named or --only leaves it out; otherwise
  // FindNewestVersion must find an image of it, and 0 is taken as none.
  const bool firmwareGiven = !update.firmwareFile.empty() || update.only == "logic";
  const bool logicGiven = !update.logicFile.empty() || update.only == "firmware";
  std::string missing;
  for (const auto& [given, base] :
       {std::pair{firmwareGiven, kFirmwareImageBase}, std::pair{logicGiven, kLogicImageBase}}) {
    if (given || FindNewestVersion(base, inv.global.images) != 0) continue;
    // Names each missing base with .NNN, joined by " or " when both are missing.
    missing += (missing.empty() ? "" : " or ") + std::string(base) + ".NNN";
  }
  if (!missing.empty()) {
    std::fprintf(stderr, "error: watch update: no image %s in %s\n", missing.c_str(),
                 Printable(inv.global.images.string()).c_str());
    return {{}, kExitBadInput};
  }
  // With images present, the same file checks as the plain command follow.
  return PrepareUpdate(inv, console);
}

}  // namespace

// prepareWatch makes update watchable: watch calls WatchUpdate before its first probe.
extern constinit const CommandSpec kUpdateCommand{
    .name = "update",
    .summary = "bring firmware and logic to the newest images where they differ",
    .footer = kFooter,
    .needsProbe = true,
    .addOptions = AddUpdateOptions,
    .run = RunUpdate,
    .prepareWatch = WatchUpdate,
};

}  // namespace quorv::cli
