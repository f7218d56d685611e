#include "actions/probe_update.h"

#include <string>
#include <utility>

#include "firmware/firmware_verify.h"
#include "firmware/image_catalogue.h"
#include "loader/commands.h"
#include "logic/epld_steps.h"

namespace quorv {
namespace {

ActionFailure Failure(StatusCode status, std::string step, std::string detail = {}) {
  ActionFailure failure;
  failure.status = status;
  failure.step = std::move(step);
  failure.detail = std::move(detail);
  return failure;
}

ActionFailure NotStarted(const std::string& step, const std::string& what) {
  return Failure(kStopped, step, "not started; " + what + " as before");
}

ActionFailure MissingImage(const char* what, const ImagePlan& plan,
                           const std::filesystem::path& images) {
  ActionFailure failure = Failure(kImageBad, std::string("finding the ") + what + " image");
  failure.detail = plan.newest == 0 ? "no image " + plan.base + ".NNN in " + images.string()
                                    : "the newest image " + plan.base + "." +
                                          std::to_string(plan.newest) + " has a version above 255";
  return failure;
}

ActionFailure BadImage(const char* what, const ImageError& error) {
  ActionFailure failure = Failure(kImageBad, std::string("checking the ") + what + " image");
  failure.address = error.address;
  failure.fuseRow = error.fuseRow;
  failure.detail = error.Describe();
  failure.image = error;
  return failure;
}

class Update {
 public:
  Update(LoaderLink& link, StepReport& report, const ProbeIdentity& before,
         const UpdateRequest& request)
      : link_(link), report_(report), request_(request) {
    result_.identity.before = before;
  }

  UpdateResult Run() {
    Plan();
    if (!Ends(UpdatePart::kFirmware, LoadFirmware()) && !Ends(UpdatePart::kLogic, LoadLogic()) &&
        !request_.planOnly && !Ends(UpdatePart::kFirmware, FirmwareStep())) {
      if (logicMap_ != nullptr && StopRequested(link_)) {
        // The EPLD is not started once a stop was asked for: it stays as it was.
        Ends(UpdatePart::kLogic, NotStarted("logic update", "the logic is"));
      } else if (!Ends(UpdatePart::kLogic, LogicStep())) {
        Ends(UpdatePart::kIdentify, IdentifyAgain());
      }
    }
    return std::move(result_);
  }

 private:
  const ProbeIdentity& Before() const { return *result_.identity.before; }

  void Plan() {
    UpdatePlanInputs in;
    in.firmwareVersion = Before().firmwareVersion;
    in.logicVersion = Before().logicVersion;
    in.serialNumber = Before().serialNumber;
    in.imageDirectory = request_.imageDirectory;
    in.firmwareFile = request_.firmwareFile;
    in.logicFile = request_.logicFile;
    const NewestImages newest =
        request_.newest ? *request_.newest : FindNewestImages(request_.imageDirectory);
    if (request_.firmwareFile.empty() && request_.firmware) in.newestFirmware = newest.firmware;
    if (request_.logicFile.empty() && request_.logic) in.newestLogic = newest.logic;
    const UpdatePlan plan = PlanUpdate(in);
    Planned(result_.firmware, plan.firmware, request_.firmware);
    Planned(result_.logic, plan.logic, request_.logic);
  }

  static void Planned(ImageOutcome& outcome, const ImagePlan& plan, bool wanted) {
    if (!wanted) {
      outcome.status = ImageStatus::kSkipped;
      return;
    }
    outcome.plan = plan;
    outcome.version = plan.version;
    outcome.status = plan.program ? ImageStatus::kNotAttempted : ImageStatus::kUpToDate;
  }

  // Keeps the first failure, with the part it belongs to; true when there was one.
  bool Ends(UpdatePart part, std::optional<ActionFailure> failure) {
    if (!failure) return false;
    result_.failure = std::move(failure);
    result_.failedIn = part;
    return true;
  }

  // Every image is read before anything on the probe changes, the firmware's
  // first. Missing (also for a probe that lacks the part: no image is never
  // up to date) or bad ends the update there.
  std::optional<ActionFailure> LoadFirmware() {
    const ImagePlan& firmware = result_.firmware.plan;
    if (firmware.program && firmware.path.empty()) {
      return MissingImage("firmware", firmware, request_.imageDirectory);
    }
    // An up-to-date firmware is still compared with its image on request.
    if (firmware.program || (request_.verify && !firmware.path.empty())) {
      firmwareImage_ = request_.firmwareImage;
      if (firmwareImage_ == nullptr) {
        ownFirmware_ = LoadFirmwareImage(firmware.path);
        if (!ownFirmware_) return BadImage("firmware", ownFirmware_.error);
        firmwareImage_ = &*ownFirmware_.image;
      }
      result_.firmware.version = firmwareImage_->version;
    }
    return std::nullopt;
  }

  std::optional<ActionFailure> LoadLogic() {
    const ImagePlan& logic = result_.logic.plan;
    if (logic.program && logic.path.empty()) {
      if (request_.onReadingLogic) request_.onReadingLogic();
      return MissingImage("logic", logic, request_.imageDirectory);
    }
    if (logic.program) {
      logicMap_ = request_.logicImage;
      if (logicMap_ == nullptr) {
        if (request_.onReadingLogic) request_.onReadingLogic();
        ownLogic_ = LoadFuseMap(logic.path);
        if (!ownLogic_) return BadImage("logic", ownLogic_.error);
        logicMap_ = &*ownLogic_.image;
      }
    }
    return std::nullopt;
  }

  // Up to date: compare what the probe holds, change nothing.
  std::optional<ActionFailure> CompareFirmware() {
    report_.Begin(StepPhase::kFirmwareVerify);
    VerifyOptions options;
    options.progress = [this](std::uint64_t done, std::uint64_t total) {
      report_.Progress(StepPhase::kFirmwareVerify, done, total);
    };
    const VerifyResult verify = VerifyFirmware(link_, *firmwareImage_, options);
    const bool passed = verify.status == kOk && !verify.mismatch;
    report_.End(StepPhase::kFirmwareVerify,
                passed ? kOk : (verify.status != kOk ? verify.status : kProgramFailed), {});
    result_.firmware.status = passed ? ImageStatus::kVerified : ImageStatus::kFailed;
    if (verify.status != kOk) {
      ActionFailure failure = Failure(verify.status, "verifying the firmware");
      failure.address = verify.address;
      return failure;
    }
    if (verify.mismatch) {
      ActionFailure failure =
          Failure(kOk, "verifying the firmware", DescribeMismatch(*verify.mismatch));
      failure.address = verify.mismatch->address;
      return failure;
    }
    return std::nullopt;
  }

  std::optional<ActionFailure> FirmwareStep() {
    if (firmwareImage_ == nullptr) return std::nullopt;
    if (!result_.firmware.plan.program) return CompareFirmware();
    FirmwareRunOptions options;
    options.verify = request_.verify;
    options.packedBytes = request_.packedBytes;
    options.onFallback = request_.onFallback;
    const FirmwareRunResult run = ProgramFirmwareImage(link_, report_, *firmwareImage_, options);
    if (!run.erased) {
      // Stopped before the first erase: the firmware is as it was.
      return NotStarted("firmware update", "the firmware is");
    }
    result_.firmwareRun = run;
    if (run.status == kOk) {
      result_.firmware.status = run.verified ? ImageStatus::kVerified : ImageStatus::kProgrammed;
      return std::nullopt;
    }
    result_.firmware.status = ImageStatus::kFailed;
    // A read-back that differs is no status of the loader's: the loader
    // said every write went well, and the detail tells what the flash holds.
    ActionFailure failure = Failure(run.mismatch ? kOk : run.status,
                                    run.mismatch ? "verifying the firmware" : "firmware update");
    failure.address = run.address;
    failure.detail = run.mismatch ? DescribeMismatch(*run.mismatch) + "; the marker was not written"
                                  : "Firmware update failed!";
    return failure;
  }

  std::optional<ActionFailure> LogicStep() {
    if (logicMap_ == nullptr) {
      return result_.logic.status == ImageStatus::kUpToDate ? LeaveIspModeOfCurrentLogic()
                                                            : std::nullopt;
    }
    const LogicResult run =
        ProgramLogic(link_, report_, *logicMap_, result_.logic.version.value_or(0));
    if (run.status == kStopped) return NotStarted("logic update", "the logic is");
    if (run.status == kOk && run.ispLeave != kOk) {
      // Programmed and verified, but the logic does not run while the EPLD
      // stays in ISP mode: no success.
      result_.logic.status = ImageStatus::kFailed;
      return IspLeaveFailed(
          run.ispLeave,
          "the EPLD was programmed and verified but may still be in ISP mode, its "
          "logic not running");
    }
    if (run.status == kOk) {
      // The run reads every row and the signature back before it passes.
      result_.logic.status = ImageStatus::kVerified;
      return std::nullopt;
    }
    result_.logic.status = ImageStatus::kFailed;
    // What the steps judged (another device type, a read-back that differs)
    // is told by its text alone: no loader status said so.
    ActionFailure failure =
        Failure(run.status == kProgramFailed ? kOk : run.status, "logic update", run.message);
    failure.fuseRow = run.row;
    return failure;
  }

  // A run cut while the EPLD was in ISP mode (a pulled cable, power kept)
  // can leave the signature in place with the logic not running: the
  // versions agree, yet the probe does not work. Leaving ISP mode when the
  // EPLD is not in it changes nothing, so an up-to-date logic is told to.
  std::optional<ActionFailure> LeaveIspModeOfCurrentLogic() {
    if (StopRequested(link_)) return std::nullopt;
    const LogicResult left = LeaveIspMode(link_, report_);
    if (left.status == kOk) return std::nullopt;
    result_.logic.status = ImageStatus::kFailed;
    return IspLeaveFailed(left.status,
                          "the logic is up to date, but the EPLD may still be in ISP mode, its "
                          "logic not running");
  }

  // The probe must now report what was programmed: an erase that did not
  // erase, or an image without its version word, shows here.
  std::optional<ActionFailure> IdentifyAgain() {
    ProbeIdentity now;
    result_.identifyStart = std::chrono::steady_clock::now();
    const StatusCode rc = LoaderIdentify(link_, now);
    if (rc != kOk) return Failure(rc, "identifying the probe after the update");
    result_.identity.after = now;
    std::string differs;
    ImageOutcome& firmware = result_.firmware;
    if (firmware.plan.program && firmwareImage_ != nullptr &&
        now.firmwareVersion != firmwareImage_->version) {
      differs = "the probe reports firmware " + FormatVersion(now.firmwareVersion) +
                ", the programmed image carries " + FormatVersion(firmwareImage_->version);
      firmware.status = ImageStatus::kFailed;
    }
    ImageOutcome& logic = result_.logic;
    const std::uint16_t logicVersion = logic.version.value_or(0);
    if (logic.plan.program && logicMap_ != nullptr && now.logicVersion != logicVersion) {
      differs += std::string(differs.empty() ? "" : "; ") + "the probe reports logic " +
                 FormatVersion(now.logicVersion) + ", the programmed signature carries " +
                 FormatVersion(logicVersion);
      logic.status = ImageStatus::kFailed;
    }
    if (differs.empty()) return std::nullopt;
    return Failure(kOk, "checking the versions after the update", differs);
  }

  LoaderLink& link_;
  StepReport& report_;
  const UpdateRequest& request_;
  UpdateResult result_;
  ImageLoad<FirmwareImage> ownFirmware_;
  ImageLoad<FuseMap> ownLogic_;
  const FirmwareImage* firmwareImage_ = nullptr;
  const FuseMap* logicMap_ = nullptr;
};

}  // namespace

UpdateResult UpdateProbe(LoaderLink& link, StepReport& report, const ProbeIdentity& before,
                         const UpdateRequest& request) {
  return Update(link, report, before, request).Run();
}

}  // namespace quorv
