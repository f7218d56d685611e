// verify: the probe's firmware and logic compared with images, nothing changed.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "actions/probe_verify.h"
#include "cli/command_spec.h"
#include "cli/commands.h"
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

// Images named on the command line, read once before any port is opened.
struct GivenImages {
  std::optional<ImageLoad<FirmwareBackupImage>> firmware;  // with the marker the file says
  std::optional<ImageLoad<FuseMap>> logic;
  std::optional<std::string> logicSignatureBits;  // the file's U field, when it has one
};

// The signature a fuse-map file gives in its U field, as 120 bits; nothing
// when it gives none (the signature of the version in its name is expected).
std::optional<std::string> SignatureOfFile(const std::filesystem::path& path) {
  std::string problem;
  const auto fields = ReadJedecFields(path, problem);
  if (!fields || !fields->signatureBits || fields->signatureBits->size() != 120) {
    return std::nullopt;
  }
  return fields->signatureBits;
}

Failure ImageFailure(const std::string& what, const ImageError& error) {
  Failure failure = StatusFailure(kExitBadInput, "checking the " + what + " image", kImageBad);
  failure.address = error.address;
  failure.detail = error.Describe();
  return failure;
}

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
  return fuse < row.size() ? row.substr(fuse, kFusesShown) : std::string();
}

class ProbeVerify {
 public:
  ProbeVerify(const Invocation& inv, const GivenImages& given, PortSession& session,
              PortOutcome& outcome)
      : inv_(inv), given_(given), session_(session), outcome_(outcome) {}

  void Run() {
    if (auto failure = session_.Connect()) {
      outcome_.failure = failure;
      return;
    }
    AddIdentity(outcome_.json, session_.identity(), "before");
    if (auto failure = TakeImages()) {
      outcome_.failure = failure;
      return;
    }
    session_.ui().SetStatusText("Verifying firmware and logic please wait....");
    const ProbeVerifyResult result = VerifyProbe(session_.link(), session_.ui().Steps(), images_);
    nlohmann::json images = nlohmann::json::object();
    std::optional<Failure> failure;
    if (result.firmware) Firmware(*result.firmware, images["firmware"], failure);
    if (result.logic) Logic(*result.logic, images["logic"], failure);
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
    UpdatePlanInputs in;
    const ProbeIdentity& id = session_.identity();
    in.firmwareVersion = id.firmwareVersion;
    in.logicVersion = id.logicVersion;
    in.serialNumber = id.serialNumber;
    in.imageDirectory = inv_.global.images;
    in.firmwareFile = opt.firmwareFile;
    in.logicFile = opt.logicFile;
    in.newestFirmware = FindNewestVersion(kFirmwareImageBase, inv_.global.images);
    in.newestLogic = FindNewestVersion(kLogicImageBase, inv_.global.images);
    const UpdatePlan plan = PlanUpdate(in);
    if (opt.only != "logic") {
      firmwarePath_ = plan.firmware.path;
      if (given_.firmware) {
        images_.firmware = &given_.firmware->image->image;
        images_.marker = given_.firmware->image->header.marker;
      } else {
        if (firmwarePath_.empty()) return Missing("firmware", kFirmwareImageBase);
        ownFirmware_ = LoadFirmwareImage(firmwarePath_);
        if (!ownFirmware_) return ImageFailure("firmware", ownFirmware_.error);
        images_.firmware = &*ownFirmware_.image;
      }
    }
    if (opt.only != "firmware") {
      logicPath_ = plan.logic.path;
      images_.logicVersion = plan.logic.version.value_or(0);
      if (given_.logic) {
        images_.logic = &*given_.logic->image;
        images_.logicSignatureBits = given_.logicSignatureBits;
      } else {
        if (logicPath_.empty()) return Missing("logic", plan.logic.base);
        ownLogic_ = LoadFuseMap(logicPath_);
        if (!ownLogic_) return ImageFailure("logic", ownLogic_.error);
        images_.logic = &*ownLogic_.image;
        images_.logicSignatureBits = SignatureOfFile(logicPath_);
      }
    }
    return std::nullopt;
  }

  Failure Missing(const std::string& what, std::string_view base) const {
    Failure failure = StatusFailure(kExitBadInput, "finding the " + what + " image", kImageBad);
    failure.detail = "no image " + std::string(base) + ".NNN in " + inv_.global.images.string();
    return failure;
  }

  // A failure of a later image does not hide an earlier one's: the first wins.
  static void Keep(std::optional<Failure>& kept, Failure failure) {
    if (!kept) kept = std::move(failure);
  }

  void Firmware(const FirmwareVerifyResult& r, nlohmann::json& json,
                std::optional<Failure>& failure) {
    const std::string file = firmwarePath_.filename().string();
    json = {{"status", VerdictName(r.verdict)}, {"file", firmwarePath_.string()}};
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
    const std::string where =
        m.address < kFirmwareMarkerAddress + FIRMWARE_MARKER.size() ? " (the marker word)" : "";
    const std::string text = "differs from " + file + " at " + HexAddress(m.address) + where +
                             ": expected " + HexBytes(m.expected) + ", found " + HexBytes(m.found);
    outcome_.text += head + text + "\n";
    Failure differs = MakeFailure(kExitProbeOperation, "verifying the firmware", "it " + text);
    differs.address = m.address;
    Keep(failure, differs);
  }

  void Logic(const LogicVerifyResult& r, nlohmann::json& json, std::optional<Failure>& failure) {
    const std::string file = logicPath_.filename().string();
    json = {{"status", VerdictName(r.verdict)}, {"file", logicPath_.string()}};
    const std::string head = session_.port() + ": logic: ";
    if (r.read.ispLeave != kOk) json["ispLeft"] = false;
    if (r.verdict == VerifyVerdict::kFailed) {
      Failure read =
          StatusFailure(ExitForOperation(r.read.status), "verifying the logic", r.read.status);
      read.detail = r.read.message;
      if (r.read.row) read.detail += " (fuse row " + std::to_string(*r.read.row) + ")";
      Keep(failure, read);
      return;
    }
    if (r.verdict == VerifyVerdict::kMatches) {
      const std::string signature = images_.logicSignatureBits
                                        ? UesCharacters(*images_.logicSignatureBits)
                                        : MakeUesText(images_.logicVersion);
      outcome_.text += head + "matches " + file + " (134 fuse rows and the signature " +
                       Printable(signature) + ")\n";
    } else {
      const EpldDifference& d = *r.difference;
      std::string text = "differs from " + file + " at ";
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
      outcome_.text += head + Printable(text) + "\n";
      Keep(failure, MakeFailure(kExitProbeOperation, "verifying the logic", "it " + text));
    }
    if (r.read.ispLeave != kOk) {
      Failure left = StatusFailure(kExitProbeOperation, "leaving ISP mode", r.read.ispLeave);
      left.detail = "the EPLD may still be in ISP mode, its logic not running";
      left.hint = "power the probe off and on";
      Keep(failure, left);
    }
  }

  const Invocation& inv_;
  const GivenImages& given_;
  PortSession& session_;
  PortOutcome& outcome_;
  VerifyImages images_;
  std::filesystem::path firmwarePath_;
  std::filesystem::path logicPath_;
  ImageLoad<FirmwareImage> ownFirmware_;
  ImageLoad<FuseMap> ownLogic_;
};

ProbeCommand PrepareVerify(const Invocation& inv, Console& console) {
  const VerifyCommandOptions& opt = inv.verify;
  if ((opt.only == "logic" && !opt.firmwareFile.empty()) ||
      (opt.only == "firmware" && !opt.logicFile.empty())) {
    std::fprintf(stderr, "error: --only %s leaves out the file given with --%s\n", opt.only.c_str(),
                 opt.only == "logic" ? "firmware" : "logic");
    return {{}, kExitUsage};
  }
  auto given = std::make_shared<GivenImages>();
  std::optional<Failure> badFile;
  if (!opt.firmwareFile.empty()) {
    given->firmware = LoadFirmwareToCompare(opt.firmwareFile);
    if (!*given->firmware) badFile = ImageFailure("firmware", given->firmware->error);
  }
  if (!badFile && !opt.logicFile.empty()) {
    given->logic = LoadFuseMap(opt.logicFile);
    if (!*given->logic) badFile = ImageFailure("logic", given->logic->error);
    given->logicSignatureBits = SignatureOfFile(opt.logicFile);
  }
  if (badFile) {
    console.Line(FormatErrorLine("", *badFile));
    return {{}, badFile->exit};
  }
  return {[&inv, given](PortSession& session, PortOutcome& outcome) {
            ProbeVerify(inv, *given, session, outcome).Run();
          },
          -1};
}

int RunVerify(const Invocation& inv, Console& console) {
  if (const int bad = CheckPortCount(inv, true); bad >= 0) return bad;
  const ProbeCommand command = PrepareVerify(inv, console);
  if (command.exit >= 0) return command.exit;
  const auto outcomes = RunOnPorts(inv.global, console, command.job);
  PrintOutcomeRecord("verify", outcomes, inv.global.json);
  return CombinedExit(outcomes);
}

}  // namespace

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
