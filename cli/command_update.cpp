// update: firmware and logic to the newest images, by the dialog's rules.
#include <cstdio>
#include <memory>

#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/outcome_record.h"
#include "cli/port_runner.h"
#include "cli/text_output.h"
#include "firmware/firmware_image.h"
#include "firmware/firmware_verify.h"
#include "firmware/flash_programming.h"
#include "firmware/image_catalogue.h"
#include "loader/identity.h"
#include "logic/epld_steps.h"
#include "logic/jedec.h"
#include "logic/update_plan.h"

namespace quorv::cli {
namespace {

constexpr const char* kUpdatePassed = "Updating firmware and logic passed!";
constexpr const char* kUpdateFailed = "Updating firmware and logic failed!";

Failure MissingImage(std::string_view what, std::string_view base, std::uint16_t newest,
                     const std::filesystem::path& images) {
  Failure failure =
      StatusFailure(kExitBadInput, "finding the " + std::string(what) + " image", kImageBad);
  failure.detail = newest == 0 ? "no image " + std::string(base) + ".NNN in " + images.string()
                               : "the newest image " + std::string(base) + "." +
                                     std::to_string(newest) + " has a version above 255";
  return failure;
}

Failure ImageFailure(std::string_view what, const ImageError& error) {
  Failure failure =
      StatusFailure(kExitBadInput, "checking the " + std::string(what) + " image", kImageBad);
  failure.address = error.address;
  failure.detail = error.Describe();
  return failure;
}

// Images named on the command line, read once before any port is opened and
// shared by every port.
struct GivenImages {
  std::optional<ImageLoad<FirmwareImage>> firmware;
  std::optional<ImageLoad<FuseMap>> logic;
};

// The image named on the command line (read before any port was opened), or
// the one the plan chose, read now into `own`.
template <typename Image, typename Loader>
std::optional<Failure> TakeImage(const std::optional<ImageLoad<Image>>& given,
                                 ImageLoad<Image>& own, Loader load,
                                 const std::filesystem::path& path, std::string_view what,
                                 const Image*& image) {
  if (given) {
    image = &*given->image;
    return std::nullopt;
  }
  own = load(path);
  if (!own) return ImageFailure(what, own.error);
  image = &*own.image;
  return std::nullopt;
}

// What happened to one image, for the report: never the plan alone.
const char* ImageStatusName(bool skipped, bool program, bool attempted, bool failed,
                            bool verified) {
  if (skipped) return "skipped";
  if (failed) return "failed";  // also an up-to-date image whose comparison failed
  if (!program) return verified ? "verified" : "up-to-date";
  if (!attempted) return "not-attempted";
  return verified ? "verified" : "programmed";
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char two[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02X", b);
    // Appended piece by piece: GCC 12 at -O3 takes the joined temporary for
    // an overlapping copy (-Wrestrict).
    if (!text.empty()) text += ' ';
    text += two;
  }
  return text;
}

std::string MismatchText(const ReadBackMismatch& mismatch) {
  return "the flash differs from the image at " + HexAddress(mismatch.address) + ": expected " +
         HexBytes(mismatch.expected) + ", found " + HexBytes(mismatch.found);
}

// The line that tells why packed writes were given up, without the port.
std::string FallbackText(const PackedFallback& fallback) {
  const std::string command = "the " + std::to_string(fallback.length) +
                              "-byte program command at " + HexAddress(fallback.address);
  std::string text = "packed writes: ";
  if (fallback.reason == PackedFallback::Reason::kRefused) {
    text += "the loader refused " + command + " (" + std::to_string(fallback.status) + " " +
            std::string(StatusName(fallback.status)) + ")";
  } else {
    text += command + " did not read back right";
    if (fallback.mismatch) text += " (" + MismatchText(*fallback.mismatch) + ")";
  }
  if (fallback.erasedSector) {
    text += "; sector " + HexAddress(*fallback.erasedSector) + " erased again";
  }
  return text + "; going on with one program command per record";
}

// How the firmware's records went out, for the outcome record.
nlohmann::json WritesJson(std::size_t packedBytes, const FirmwareRunResult& run) {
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

class ProbeUpdate {
 public:
  ProbeUpdate(const Invocation& inv, const GivenImages& given, PortSession& session,
              PortOutcome& outcome)
      : inv_(inv), given_(given), session_(session), outcome_(outcome) {}

  void Run() {
    if (auto failure = session_.Connect()) {
      outcome_.failure = failure;
      Report();
      return;
    }
    identified_ = true;
    before_ = session_.identity();
    Plan();
    auto failure = LoadImages();
    if (!failure && inv_.update.dryRun) {
      ReportPlan();
      return;
    }
    if (!failure) failure = FirmwareStep();
    if (!failure && StopRequested(session_.link())) {
      // The EPLD is not started once a stop was asked for: it stays as it was.
      failure = NotStartedFailure("logic update", "the logic is");
    }
    if (!failure) failure = LogicStep();
    if (!failure) {
      // As the dialog does: the probe is identified again after every update.
      failure = session_.Identify("identifying the probe after the update");
      if (!failure) {
        identifiedAfter_ = true;
        failure = CompareVersions();
      }
    }
    session_.ui().SetStatusText(failure ? kUpdateFailed : kUpdatePassed);
    outcome_.failure = failure;
    Report();
    if (!failure && inv_.update.start) StartFirmware(session_, outcome_);
  }

 private:
  struct StepRun {
    bool attempted = false;
    bool failed = false;
    bool verified = false;
    bool skipped = false;  // left out by --only
  };

  // What to program: files named on the command line or the newest images.
  void Plan() {
    const UpdateOptions& opt = inv_.update;
    const std::filesystem::path& images = inv_.global.images;
    UpdatePlanInputs in;
    in.firmwareVersion = before_.firmwareVersion;
    in.logicVersion = before_.logicVersion;
    in.serialNumber = before_.serialNumber;
    in.imageDirectory = images;
    in.firmwareFile = opt.firmwareFile;
    in.logicFile = opt.logicFile;
    const bool firmwareOnly = opt.only == "firmware";
    const bool logicOnly = opt.only == "logic";
    // The part left out is neither looked for nor needed.
    if (opt.firmwareFile.empty() && !logicOnly) {
      in.newestFirmware = FindNewestVersion(FIRMWARE_IMAGE_BASE, images);
    }
    if (opt.logicFile.empty() && !firmwareOnly) {
      in.newestLogic = FindNewestVersion(LOGIC_IMAGE_BASE, images);
    }
    const UpdatePlan plan = PlanUpdate(in);
    firmware_ = logicOnly ? ImagePlan{} : plan.firmware;
    logic_ = firmwareOnly ? ImagePlan{} : plan.logic;
    firmwareRun_.skipped = logicOnly;
    logicRun_.skipped = firmwareOnly;
  }

  // Every image the run needs, read once and checked before the probe
  // changes, the firmware's first: missing (also for a probe that lacks the
  // part: no image is never up to date) or bad.
  std::optional<Failure> LoadImages() {
    const std::filesystem::path& images = inv_.global.images;
    if (firmware_.program && firmware_.path.empty()) {
      return MissingImage("firmware", firmware_.base, firmware_.newest, images);
    }
    // An up-to-date firmware is still compared with its image under --verify.
    const bool needFirmware = firmware_.program || (inv_.update.verify && !firmware_.path.empty());
    if (needFirmware) {
      auto load = [](const std::filesystem::path& path) { return LoadFirmwareImage(path); };
      if (auto failure = TakeImage(given_.firmware, ownFirmware_, load, firmware_.path,
                                   "firmware", firmwareImage_)) {
        return failure;
      }
    }
    if (logic_.program && logic_.path.empty()) {
      return MissingImage("logic", logic_.base, logic_.newest, images);
    }
    if (logic_.program) {
      auto load = [](const std::filesystem::path& path) { return LoadFuseMap(path); };
      return TakeImage(given_.logic, ownLogic_, load, logic_.path, "logic", fuseMap_);
    }
    return std::nullopt;
  }

  std::optional<Failure> FirmwareStep() {
    if (firmwareImage_ == nullptr) return std::nullopt;
    LoaderLink& link = session_.link();
    ConsoleUi& ui = session_.ui();
    if (!firmware_.program) {
      // Up to date: compare what the probe holds, change nothing.
      StepReport& steps = ui.Steps();
      steps.Begin(StepPhase::kFirmwareVerify);
      VerifyOptions options;
      options.progress = [&steps](std::uint64_t done, std::uint64_t total) {
        steps.Progress(StepPhase::kFirmwareVerify, done, total);
      };
      const VerifyResult verify = VerifyFirmware(link, *firmwareImage_, options);
      const bool passed = verify.status == kOk && !verify.mismatch;
      steps.End(StepPhase::kFirmwareVerify,
                passed ? kOk : (verify.status != kOk ? verify.status : kProgramFailed), {});
      firmwareRun_.verified = passed;
      firmwareRun_.failed = !passed;
      if (verify.status != kOk) {
        return session_.OperationFailure("verifying the firmware", verify.status);
      }
      if (verify.mismatch) {
        Failure failure = MakeFailure(kExitProbeOperation, "verifying the firmware",
                                      MismatchText(*verify.mismatch));
        failure.address = verify.mismatch->address;
        return failure;
      }
      return std::nullopt;
    }
    firmwareRun_.attempted = true;
    FirmwareRunOptions options;
    options.verify = inv_.update.verify;
    options.packedBytes = inv_.update.packedBytes;
    options.onFallback = [this](const PackedFallback& fallback) {
      session_.Note(FallbackText(fallback));
    };
    const FirmwareRunResult run = ProgramFirmwareImage(link, ui.Steps(), *firmwareImage_, options);
    if (!run.erased) {
      // Stopped before the first erase: the firmware is as it was.
      firmwareRun_.attempted = false;
      return NotStartedFailure("firmware update", "the firmware is");
    }
    firmwareWrites_ = WritesJson(options.packedBytes, run);
    firmwareFellBack_ = run.fallback.has_value();
    firmwareRun_.verified = run.verified;
    if (run.status == kOk) return std::nullopt;
    firmwareRun_.failed = true;
    Failure failure = session_.OperationFailure(
        run.mismatch ? "verifying the firmware" : "firmware update", run.status);
    if (run.address) failure.address = run.address;
    failure.detail = run.mismatch ? MismatchText(*run.mismatch) + "; the marker was not written"
                                  : "Firmware update failed!";
    return failure;
  }

  std::optional<Failure> LogicStep() {
    if (fuseMap_ == nullptr) return std::nullopt;
    ConsoleUi& ui = session_.ui();
    logicRun_.attempted = true;
    const LogicResult result =
        ProgramLogic(session_.link(), ui.Steps(), *fuseMap_, logic_.version.value_or(0));
    if (result.status == kStopped) {
      logicRun_.attempted = false;
      return NotStartedFailure("logic update", "the logic is");
    }
    if (result.status == kOk && result.ispLeave != kOk) {
      // Programmed and verified, but the logic does not run while the EPLD
      // stays in ISP mode: no success.
      logicRun_.failed = true;
      Failure failure = StatusFailure(kExitProbeOperation, "leaving ISP mode", result.ispLeave);
      failure.detail =
          "the EPLD was programmed and verified but may still be in ISP mode, its "
          "logic not running";
      failure.hint = "update again, or power the probe off and on";
      return failure;
    }
    if (result.status == kOk) return std::nullopt;
    logicRun_.failed = true;
    std::string detail = result.message;
    if (result.row) detail += " (fuse row " + std::to_string(*result.row) + ")";
    Failure failure = StatusFailure(ExitForOperation(result.status), "logic update", result.status);
    failure.detail = detail;
    return failure;
  }

  // The probe must now report what was programmed: an erase that did not
  // erase, or an image without its version word, shows here.
  std::optional<Failure> CompareVersions() {
    const ProbeIdentity& now = session_.identity();
    std::string differs;
    if (firmware_.program && now.firmwareVersion != firmwareImage_->version) {
      differs = "the probe reports firmware " + FormatVersion(now.firmwareVersion) +
                ", the programmed image carries " + FormatVersion(firmwareImage_->version);
    }
    const std::uint16_t logicVersion = logic_.version.value_or(0);
    if (logic_.program && now.logicVersion != logicVersion) {
      differs += std::string(differs.empty() ? "" : "; ") + "the probe reports logic " +
                 FormatVersion(now.logicVersion) + ", the programmed signature carries " +
                 FormatVersion(logicVersion);
    }
    if (differs.empty()) return std::nullopt;
    if (firmware_.program && now.firmwareVersion != firmwareImage_->version) {
      firmwareRun_.failed = true;
    }
    if (logic_.program && now.logicVersion != logicVersion) logicRun_.failed = true;
    return MakeFailure(kExitProbeOperation, "checking the versions after the update", differs);
  }

  nlohmann::json ImageJson(const ImagePlan& plan, const StepRun& run,
                           std::optional<std::uint16_t> version) const {
    nlohmann::json json = {
        {"status",
         ImageStatusName(run.skipped, plan.program, run.attempted, run.failed, run.verified)}};
    if (!plan.path.empty()) json["file"] = plan.path.string();
    if (version) json["version"] = FormatVersion(*version);
    return json;
  }

  // Why an image would be programmed or not, in words.
  std::string Reason(const ImagePlan& plan, const StepRun& run, std::uint16_t probeHas) const {
    if (run.skipped) return "left out by --only";
    const std::string has = "the probe has " + FormatVersion(probeHas);
    if (!plan.version) return "the file's name carries no version: always programmed";
    if (!plan.program) return has + ", as the image";
    return has + ", the image carries " + FormatVersion(*plan.version);
  }

  // --dry-run: the plan, with the images read and checked; nothing sent that
  // changes the probe.
  void ReportPlan() {
    const std::string& port = session_.port();
    nlohmann::json json = nlohmann::json::object();
    AddIdentity(json, before_, "before");
    json["dryRun"] = true;
    nlohmann::json plan = nlohmann::json::object();
    auto one = [&](const char* what, const ImagePlan& image, const StepRun& run,
                   std::uint16_t probeHas) {
      nlohmann::json item = {{"program", image.program},
                             {"reason", Reason(image, run, probeHas)}};
      if (!image.path.empty()) item["file"] = image.path.string();
      if (image.version) item["version"] = FormatVersion(*image.version);
      plan[what] = item;
      outcome_.text += port + ": " + what + ": " +
                       (image.program ? "would program " + image.path.filename().string()
                                      : std::string("would leave as it is")) +
                       " (" + item["reason"].get<std::string>() + ")\n";
    };
    one("firmware", firmware_, firmwareRun_, before_.firmwareVersion);
    one("logic", logic_, logicRun_, before_.logicVersion);
    json["plan"] = plan;
    outcome_.json = json;
    session_.ui().SetStatusText("Dry run: nothing was changed on the probe.");
  }

  void Report() {
    const std::string& port = session_.port();
    const ProbeIdentity& now = session_.identity();
    nlohmann::json json = nlohmann::json::object();
    if (identified_) {
      // Unknown when the update failed before the probe was identified again.
      if (identifiedAfter_) AddIdentity(json, now, "after");
      AddIdentity(json, before_, "before");
      const std::optional<std::uint16_t> firmwareVersion =
          firmwareImage_ != nullptr ? std::optional(firmwareImage_->version) : firmware_.version;
      json["images"] = {{"firmware", ImageJson(firmware_, firmwareRun_, firmwareVersion)},
                        {"logic", ImageJson(logic_, logicRun_, logic_.version)}};
      if (!firmwareWrites_.is_null()) json["images"]["firmware"]["writes"] = firmwareWrites_;
    }
    outcome_.json = json;
    if (outcome_.failure) return;

    auto describe = [&](const char* what, const ImagePlan& plan, std::uint16_t was,
                        const StepRun& run) {
      std::string line = port + ": " + what + ": ";
      if (run.skipped) return line + "left as it was (" + FormatVersion(was) + ", --only)\n";
      if (!plan.program) {
        return line + "up to date (" + FormatVersion(was) + ")" +
               (run.verified ? ", verified against " + plan.path.filename().string() : "") + "\n";
      }
      line += plan.path.filename().string() + " programmed";
      if (run.verified) line += " and verified";
      line += " (was " + FormatVersion(was) + ")";
      if (&run == &firmwareRun_ && firmwareFellBack_) {
        line += "; packed writes fell back to one command per record";
      }
      return line + "\n";
    };
    outcome_.text = describe("firmware", firmware_, before_.firmwareVersion, firmwareRun_) +
                    describe("logic", logic_, before_.logicVersion, logicRun_) + port +
                    ": the probe now reports firmware " + FormatVersion(now.firmwareVersion) +
                    ", logic " + FormatVersion(now.logicVersion) + "\n";
  }

  const Invocation& inv_;
  const GivenImages& given_;
  PortSession& session_;
  PortOutcome& outcome_;
  bool identified_ = false;
  bool identifiedAfter_ = false;
  ProbeIdentity before_;
  ImagePlan firmware_;
  ImagePlan logic_;
  ImageLoad<FirmwareImage> ownFirmware_;
  ImageLoad<FuseMap> ownLogic_;
  const FirmwareImage* firmwareImage_ = nullptr;
  const FuseMap* fuseMap_ = nullptr;
  StepRun firmwareRun_;
  StepRun logicRun_;
  nlohmann::json firmwareWrites_;  // how the records went out, once programming was tried
  bool firmwareFellBack_ = false;
};

}  // namespace

ProbeCommand PrepareUpdate(const Invocation& inv, Console& console) {
  const std::string& only = inv.update.only;
  if ((only == "logic" && !inv.update.firmwareFile.empty()) ||
      (only == "firmware" && !inv.update.logicFile.empty())) {
    std::fprintf(stderr, "error: --only %s leaves out the file given with --%s\n", only.c_str(),
                 only == "logic" ? "firmware" : "logic");
    return {{}, kExitUsage};
  }
  // Files named on the command line are read once, before any port is opened.
  auto given = std::make_shared<GivenImages>();
  std::optional<Failure> badFile;
  if (!inv.update.firmwareFile.empty()) {
    given->firmware = LoadFirmwareImage(inv.update.firmwareFile);
    if (!*given->firmware) badFile = ImageFailure("firmware", given->firmware->error);
  }
  if (!badFile && !inv.update.logicFile.empty()) {
    given->logic = LoadFuseMap(inv.update.logicFile);
    if (!*given->logic) badFile = ImageFailure("logic", given->logic->error);
  }
  if (badFile) {
    console.Line(FormatErrorLine("", *badFile));
    return {{}, badFile->exit};
  }
  return {[&inv, given](PortSession& session, PortOutcome& outcome) {
            ProbeUpdate(inv, *given, session, outcome).Run();
          },
          -1};
}

int RunUpdate(const Invocation& inv, Console& console) {
  if (const int bad = CheckPortCount(inv, true); bad >= 0) return bad;
  const ProbeCommand command = PrepareUpdate(inv, console);
  if (command.exit >= 0) return command.exit;
  const auto outcomes = RunOnPorts(inv.global, console, command.job);
  PrintOutcomeRecord("update", outcomes, inv.global.json);
  return CombinedExit(outcomes);
}

}  // namespace quorv::cli
