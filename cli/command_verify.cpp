// verify: the probe's firmware and logic compared with images, nothing changed.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "actions/probe_verify.h"
#include "cli/action_failure.h"
#include "cli/command_spec.h"
#include "cli/commands.h"
#include "cli/given_images.h"
#include "cli/outcome_record.h"
#include "cli/port_runner.h"
#include "cli/text_output.h"
#include "firmware/firmware_backup.h"
#include "firmware/firmware_verify.h"
#include "firmware/flash_map.h"
#include "firmware/image_catalogue.h"
#include "logic/jedec_fields.h"
#include "logic/update_plan.h"
#include "logic/update_rules.h"

namespace quorv::cli {
namespace {

// Footer of the verify help, handed to kVerifyCommand below; the image rules and exit statuses it
// states are what users rely on, so they must change together with the code that picks the images
// and builds the failures.
constexpr std::string_view kFooter = R"(
Compares the probe with the newest QVXPQ3FW.NNN and COPJED20.NNN (COPJED21.NNN
for a probe whose serial number has 10 characters and ends in 'C') in --images,
or with --firmware FILE and --logic FILE, and changes nothing on it. Firmware:
the whole firmware area is read back: each byte a record of the file gives must
match, every other byte must be erased (an update erases the area first, so
this holds after an update too), and the marker word 0x1040000 must be set, or
for a backup be as the backup found it. Logic: ISP mode is entered, every fuse
row is read in both states, the signature is read and compared with the file's
own (its U field, as a backup has) or else with the one of the image's version
(000 for a file without a version in its name), and ISP mode is left.

Each image "matches" or "differs"; a difference names its place: the address
with the bytes expected and found, or the fuse row and fuse, or the signature.
Exit status 0 when everything matches, 4 when something differs or could not
be read, 5 for a missing or bad image. --only firmware (or logic) compares one.

Examples:
  quorvctl -p /dev/ttyUSB0 verify
  quorvctl -p /dev/ttyUSB0 verify --firmware backup.srec --logic backup.jed)";

// Binds the options straight into inv.verify. --only is limited to the two names, so TakeImages
// need only test it against "logic" and "firmware"; left unset, both tests pass and both images
// are compared.
void AddVerifyOptions(CLI::App& command, Invocation& inv) {
  command
      .add_option("--firmware", inv.verify.firmwareFile,
                  "compare with this S-record file instead of the newest firmware image")
      ->type_name("FILE");
  command
      .add_option("--logic", inv.verify.logicFile,
                  "compare with this JEDEC file instead of the newest logic image")
      ->type_name("FILE");
  command.add_option("--only", inv.verify.only, "compare only the firmware or only the logic")
      ->type_name("firmware|logic")
      ->check(CLI::IsMember({"firmware", "logic"}));
}

// Fuses shown around a difference in a row of 240.
constexpr std::size_t kFusesShown = 16;

// The firmware file with the marker it says; the logic file's U field, when it has one.
struct GivenVerifyImages : GivenImages<FirmwareBackupImage> {
  // Set in PrepareVerify only when a logic file was given and loaded; an empty optional then means
  // the file has no U field, and the signature comes from the image's version instead.
  std::optional<std::string> logicSignatureBits;
};

// Gives the status word of the JSON record; kFailed breaks out of the switch, so it and any value
// outside the three read as "failed".
const char* VerdictName(VerifyVerdict verdict) {
  switch (verdict) {
    case VerifyVerdict::kMatches:
      return "matches";
    case VerifyVerdict::kDiffers:
      return "differs";
    case VerifyVerdict::kFailed:
      break;
  }
  return "failed";
}

// The fuses from `fuse` on, as many as are shown.
std::string FusesFrom(const std::string& row, std::size_t fuse) {
  // substr keeps at most kFusesShown characters, fewer near the end: in a row of 240 a difference
  // at fuse 230 shows 10. A fuse at or past the row's end gives an empty string instead of letting
  // substr throw.
  return fuse < row.size() ? row.substr(fuse, kFusesShown) : std::string();
}

// One probe's verify run, built per port by the job that PrepareVerify returns and used once
// through Run, which fills outcome_ with text lines, a JSON record and at most one failure.
class ProbeVerify {
 public:
  ProbeVerify(const Invocation& inv, const GivenVerifyImages& given, PortSession& session,
              PortOutcome& outcome)
      : inv_(inv), given_(given), session_(session), outcome_(outcome) {}

  void Run() {
    // Nothing is read from the probe before the session connects; a connect failure ends the run
    // with no images record.
    if (auto failure = session_.Connect()) {
      outcome_.failure = failure;
      return;
    }
    // Recorded before the images are chosen, so the record names the probe even when the choice
    // fails; the choice itself also reads this identity.
    AddIdentity(outcome_.json, session_.identity(), "before");
    if (auto failure = TakeImages()) {
      outcome_.failure = failure;
      return;
    }
    session_.ui().SetStatusText("Verifying firmware and logic please wait....");
    // Only the parts that choice_.images holds are compared; a part left out by --only comes back
    // empty and is marked skipped below.
    const ProbeVerifyResult result =
        VerifyProbe(session_.link(), session_.ui().Steps(), choice_.images);
    nlohmann::json images = nlohmann::json::object();
    std::optional<Failure> failure;
    // Firmware is handled first, so through Keep its failure wins when both parts fail.
    if (result.firmware) Firmware(*result.firmware, images["firmware"], failure);
    if (result.logic) Logic(*result.logic, images["logic"], failure);
    // Every record carries both keys, whatever --only left out.
    for (const char* part : {"firmware", "logic"}) {
      if (!images.contains(part)) images[part] = {{"status", "skipped"}};  // --only
    }
    outcome_.json["images"] = images;
    session_.ui().SetStatusText(result.Matches() ? "Verifying passed: the probe matches the images."
                                                 : "Verifying failed!");
    outcome_.failure = failure;
  }

 private:
  // The newest images (or the files given), as an update would choose them
  // for this probe; read and checked before anything is read from it.
  std::optional<Failure> TakeImages() {
    const VerifyCommandOptions& opt = inv_.verify;
    VerifyImageRequest request;
    request.imageDirectory = inv_.global.images;
    request.firmwareFile = opt.firmwareFile;
    request.logicFile = opt.logicFile;
    // An unset --only gives true for both; "logic" turns the firmware off and "firmware" turns the
    // logic off.
    request.firmware = opt.only != "logic";
    request.logic = opt.only != "firmware";
    // The given files were loaded once by PrepareVerify, and pointers to them replace the newest
    // images. given_ is held by the shared pointer in the job's lambda, so the pointers outlive
    // this run.
    if (given_.firmware) request.firmwareImage = &*given_.firmware->image;
    if (given_.logic) {
      request.logicImage = &*given_.logic->image;
      request.logicSignatureBits = given_.logicSignatureBits;
    }
    choice_ = ChooseVerifyImages(session_.identity(), request);
    if (choice_.failure) return ReportedFailure(*choice_.failure);
    return std::nullopt;
  }

  // A failure of a later image does not hide an earlier one's: the first wins.
  static void Keep(std::optional<Failure>& kept, Failure failure) {
    if (!kept) kept = std::move(failure);
  }

  void Firmware(const FirmwareVerifyResult& r, nlohmann::json& json,
                std::optional<Failure>& failure) {
    // json is the images["firmware"] slot and is overwritten whole; then one of three verdicts
    // adds its detail: a failed read keeps a Failure with its address, a match adds the byte
    // count, a difference adds the mismatch.
    const std::string file = choice_.firmwarePath.filename().string();
    json = {{"status", VerdictName(r.verdict)}, {"file", choice_.firmwarePath.string()}};
    const std::string head = session_.port() + ": firmware: ";
    if (r.verdict == VerifyVerdict::kFailed) {
      Failure failed =
          StatusFailure(ExitForOperation(r.status), "verifying the firmware", r.status);
      failed.address = r.failedAt;
      Keep(failure, failed);
      return;
    }
    if (r.verdict == VerifyVerdict::kMatches) {
      json["bytesCompared"] = r.bytesCompared;
      outcome_.text += head + "matches " + file + " (the whole firmware area, " +
                       std::to_string(r.bytesCompared) + " bytes, the marker word included)\n";
      return;
    }
    const ReadBackMismatch& m = *r.mismatch;
    json["difference"] = {
        {"address", m.address}, {"expected", HexBytes(m.expected)}, {"found", HexBytes(m.found)}};
    // Any address below the marker's end is labelled as the marker word in the text.
    const std::string where =
        m.address < kFirmwareMarkerAddress + FIRMWARE_MARKER.size() ? " (the marker word)" : "";
    const std::string text = "differs from " + file + " at " + HexAddress(m.address) + where +
                             ": expected " + HexBytes(m.expected) + ", found " + HexBytes(m.found);
    outcome_.text += head + text + "\n";
    // A difference exits with kExitProbeOperation whatever the bytes; the same text serves the
    // line and the failure's message, so both read alike.
    Failure differs = MakeFailure(kExitProbeOperation, "verifying the firmware", "it " + text);
    differs.address = m.address;
    Keep(failure, differs);
  }

  void Logic(const LogicVerifyResult& r, nlohmann::json& json, std::optional<Failure>& failure) {
    const std::string file = choice_.logicPath.filename().string();
    json = {{"status", VerdictName(r.verdict)}, {"file", choice_.logicPath.string()}};
    const std::string head = session_.port() + ": logic: ";
    // Set before the verdict split, so even a failed read records that ISP mode was not left.
    if (r.read.ispLeave != kOk) json["ispLeft"] = false;
    if (r.verdict == VerifyVerdict::kFailed) {
      Failure read =
          StatusFailure(ExitForOperation(r.read.status), "verifying the logic", r.read.status);
      read.detail = r.read.message;
      // Names the row when the read stopped in a fuse row, as in " (fuse row 12)".
      if (r.read.row) read.detail += " (fuse row " + std::to_string(*r.read.row) + ")";
      Keep(failure, read);
      return;
    }
    if (r.verdict == VerifyVerdict::kMatches) {
      // The signature shown is the file's U field when it had one, else the one made from the
      // image's version.
      const std::string signature = choice_.images.logicSignatureBits
                                        ? UesCharacters(*choice_.images.logicSignatureBits)
                                        : MakeUesText(choice_.images.logicVersion);
      outcome_.text += head + "matches " + file + " (134 fuse rows and the signature " +
                       Printable(signature) + ")\n";
    } else {
      const EpldDifference& d = *r.difference;
      std::string text = "differs from " + file + " at ";
      // A row means a fuse differs, otherwise the signature does. The JSON keeps whole rows, the
      // text only kFusesShown fuses from the differing one: fuse 100 shows fuses 100 to 115.
      if (d.row) {
        json["difference"] = {
            {"row", *d.row}, {"fuse", d.fuse}, {"expected", d.expected}, {"found", d.found}};
        text += "fuse row " + std::to_string(*d.row) + ", fuse " + std::to_string(d.fuse) +
                ": expected " + FusesFrom(d.expected, d.fuse) + "..., found " +
                FusesFrom(d.found, d.fuse) + "...";
      } else {
        json["difference"] = {{"signature", true}, {"expected", d.expected}, {"found", d.found}};
        text += "the signature: expected " + d.expected + ", found " + d.found;
      }
      // Printable because the expected and found texts come from the file and the probe and may
      // hold control characters.
      outcome_.text += head + Printable(text) + "\n";
      Keep(failure, MakeFailure(kExitProbeOperation, "verifying the logic", "it " + text));
    }
    // Checked after a match or a difference too, so ISP mode left on also fails the run, though
    // Keep lets a difference win; a failed read returned earlier with only its own failure.
    if (r.read.ispLeave != kOk) {
      Keep(failure, IspLeaveFailure(r.read.ispLeave));
    }
  }

  const Invocation& inv_;
  const GivenVerifyImages& given_;
  PortSession& session_;
  PortOutcome& outcome_;
  // Filled by TakeImages; Firmware and Logic read paths and images from it, so Run calls
  // TakeImages before them.
  VerifyImageChoice choice_;
};

// Runs once before any port: option checks and loading the given files happen here, so a bad file
// stops the command with its exit before any connect. The job holds inv by reference and the
// images by shared pointer, so inv must outlive every run, watch's included.
ProbeCommand PrepareVerify(const Invocation& inv, Console& console) {
  const VerifyCommandOptions& opt = inv.verify;
  // A result of 0 or more is an exit status, returned with an empty job.
  if (const int bad = CheckOnlyKeepsGivenFiles(opt.only, opt.firmwareFile, opt.logicFile);
      bad >= 0) {
    return {{}, bad};
  }
  auto given = std::make_shared<GivenVerifyImages>();
  const std::optional<Failure> badFile = LoadGivenImages(
      *given, opt.firmwareFile, opt.logicFile,
      [](const std::filesystem::path& path) { return LoadFirmwareToCompare(path); });
  if (given->logic) given->logicSignatureBits = SignatureOfLogicFile(opt.logicFile);
  if (badFile) {
    console.Line(FormatErrorLine("", *badFile));
    return {{}, badFile->exit};
  }
  // Exit -1 tells the caller to run the job on each port.
  return {[&inv, given](PortSession& session, PortOutcome& outcome) {
            ProbeVerify(inv, *given, session, outcome).Run();
          },
          -1};
}

// Several ports are allowed, each running the same job; the exit combines every port's outcome.
int RunVerify(const Invocation& inv, Console& console) {
  if (const int bad = CheckPortCount(inv, true); bad >= 0) return bad;
  const ProbeCommand command = PrepareVerify(inv, console);
  if (command.exit >= 0) return command.exit;
  const auto outcomes = RunOnPorts(inv.global, console, command.job);
  PrintOutcomeRecord("verify", outcomes, inv.global.json);
  return CombinedExit(outcomes);
}

}  // namespace

// prepareWatch lets watch reuse PrepareVerify, so one check and one loading of the files serve
// every probe watched.
extern constinit const CommandSpec kVerifyCommand{
    .name = "verify",
    .summary = "compare firmware and logic with the newest images; change nothing",
    .footer = kFooter,
    .needsProbe = true,
    .addOptions = AddVerifyOptions,
    .run = RunVerify,
    .prepareWatch = PrepareVerify,
};

}  // namespace quorv::cli
