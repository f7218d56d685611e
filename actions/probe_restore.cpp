/*
 * Restores a probe from backup images: the firmware first, then the EPLD logic, then a fresh
 * identify that checks the reported versions against the backups. The Restore class holds the
 * link, the report, the request and the result that the steps fill in. Each step returns an
 * optional failure, and Run stops at the first one and records which part it came from. Parts not
 * requested keep no status, while requested ones start as not attempted and move to failed or
 * verified as their step goes.
 */
#include "actions/probe_restore.h"

#include <string>
#include <utility>

#include "firmware/firmware_verify.h"
#include "firmware/flash_map.h"
#include "firmware/flash_programming.h"
#include "loader/commands.h"
#include "logic/epld_steps.h"
#include "logic/update_rules.h"

namespace quorv {
namespace {

ActionFailure Failure(StatusCode status, std::string step, std::string detail = {}) {
  return FailedStep(status, std::move(step), std::nullopt, std::move(detail));
}

// Used when reading the area back, since the marker word is still erased at that point.
constexpr MarkerWord kErased{0xFF, 0xFF, 0xFF, 0xFF};

// The logic version a signature of the update's form names ("B6001E7105").
std::optional<std::uint16_t> SignatureVersion(std::string_view bits) {
  const std::string text = SignatureBytes(bits);
  // Anything after a zero byte is left out of the comparison.
  const std::string_view shown(text.c_str());  // up to the first zero byte
  for (std::uint16_t version = 0; version <= 255; ++version) {
    if (shown == MakeUesText(version)) return version;
  }
  return std::nullopt;
}

class Restore {
 public:
  Restore(LoaderLink& link, StepReport& report, const ProbeIdentity& before,
          const RestoreRequest& request)
      : link_(link), report_(report), request_(request) {
    result_.identity.before = before;
    // A null image pointer means that part is not restored, and its status stays empty.
    if (request.firmware != nullptr) result_.firmware = ImageStatus::kNotAttempted;
    if (request.logic != nullptr) result_.logic = ImageStatus::kNotAttempted;
  }

  RestoreResult Run() {
    // A failure ends the run here, so a failed firmware restore leaves the logic untouched and no
    // identify is tried.
    if (Ends(RestorePart::kFirmware, FirmwareStep())) return std::move(result_);
    if (Ends(RestorePart::kLogic, LogicStep())) return std::move(result_);
    Ends(RestorePart::kIdentify, IdentifyAgain());
    return std::move(result_);
  }

 private:
  bool Ends(RestorePart part, std::optional<ActionFailure> failure) {
    if (!failure) return false;
    result_.failure = std::move(failure);
    result_.failedIn = part;
    return true;
  }

  std::optional<ActionFailure> FirmwareStep() {
    if (request_.firmware == nullptr) return std::nullopt;
    const FirmwareBackupImage& backup = *request_.firmware;
    FirmwareRunOptions options;
    // The marker stays erased until the whole area has read back right.
    options.marker = std::nullopt;  // written below, once the whole area reads back right
    const FirmwareRunResult run = ProgramFirmwareImage(link_, report_, backup.image, options);
    // Nothing was erased, so the stop came before any change.
    if (!run.erased) {
      return Failure(kStopped, "restoring the firmware", "not started; the firmware is as before");
    }
    // From here the flash has changed, so any failure leaves the firmware marked failed.
    result_.firmware = ImageStatus::kFailed;
    if (run.status != kOk) {
      // A read-back that differs is no status of the loader's (see the update).
      ActionFailure failure =
          Failure(run.mismatch ? kOk : run.status,
                  run.mismatch ? "reading the firmware back" : "restoring the firmware");
      failure.address = run.address;
      failure.detail = run.mismatch ? DescribeMismatch(*run.mismatch) : std::string();
      failure.detail += failure.detail.empty() ? "" : "; ";
      // Every failure at this stage notes that the marker was not written.
      failure.detail += "the marker was not written";
      return failure;
    }
    if (auto failure = ReadAreaBack(backup)) return failure;
    // A backup whose marker was erased gets no marker written, which keeps the area as it was
    // backed up.
    if (!backup.header.MarkerErased()) {
      const MarkerWord& word = backup.header.marker;
      const StatusCode code = LoaderProgramMemory(
          link_, kFirmwareMarkerAddress, static_cast<std::uint16_t>(word.size()), word.data());
      if (code != kOk) {
        ActionFailure failure = Failure(code, "writing the marker word");
        failure.address = kFirmwareMarkerAddress;
        return failure;
      }
      const VerifyResult marker =
          VerifyBytes(link_, kFirmwareMarkerAddress, word.data(), word.size());
      // Either a failed read or a differing byte fails, so the status may be kOk when only the
      // bytes differ.
      if (marker.status != kOk || marker.mismatch) {
        ActionFailure failure = Failure(marker.status, "reading the marker word back");
        failure.address = kFirmwareMarkerAddress;
        if (marker.mismatch) failure.detail = DescribeMismatch(*marker.mismatch);
        return failure;
      }
    }
    result_.firmware = ImageStatus::kVerified;
    return std::nullopt;
  }

  // Every byte of the area, the marker word still erased: what the backup
  // left out must read erased as well.
  std::optional<ActionFailure> ReadAreaBack(const FirmwareBackupImage& backup) {
    report_.Begin(StepPhase::kFirmwareVerify);
    // Built with the marker as kErased, since the marker is written only after this check.
    const std::vector<std::uint8_t> expected = FirmwareAreaHolding(backup.image, kErased);
    const VerifyResult read = VerifyFlashRange(
        link_, kFirmwareAreaFirst, expected, [this](std::uint64_t done, std::uint64_t total) {
          report_.Progress(StepPhase::kFirmwareVerify, done, total);
        });
    // A differing byte becomes kProgramFailed for the report only; the failure below keeps the
    // read status, which is kOk for a mismatch.
    const StatusCode status =
        read.status != kOk ? read.status : (read.mismatch ? kProgramFailed : kOk);
    report_.End(StepPhase::kFirmwareVerify, status, {});
    if (status == kOk) return std::nullopt;
    ActionFailure failure = Failure(read.status, "reading the firmware back");
    if (read.mismatch) {
      failure.address = read.mismatch->address;
      failure.detail = DescribeMismatch(*read.mismatch) + "; ";
    } else {
      failure.address = read.address;
    }
    failure.detail += "the marker was not written";
    return failure;
  }

  std::optional<ActionFailure> LogicStep() {
    if (request_.logic == nullptr) return std::nullopt;
    const LogicBackupImage& backup = *request_.logic;
    // The backup's signature bits are turned into bytes and programmed along with the rows.
    const LogicResult run = ProgramLogicWithSignature(link_, report_, backup.rows,
                                                      SignatureBytes(backup.signatureBits));
    if (run.status == kStopped) {
      return Failure(kStopped, "restoring the logic", "not started; the logic is as before");
    }
    result_.logic = ImageStatus::kFailed;
    // Programmed and verified but ISP mode not left: reported as its own kind so the front ends
    // can give their own advice.
    if (run.status == kOk && run.ispLeave != kOk) {
      return IspLeaveFailed(run.ispLeave,
                            "the EPLD was restored and verified but may still be in ISP mode, its "
                            "logic not running");
    }
    if (run.status != kOk) {
      // What the steps judged is told by its text alone (see the update).
      ActionFailure failure = Failure(run.status == kProgramFailed ? kOk : run.status,
                                      "restoring the logic", run.message);
      failure.fuseRow = run.row;
      return failure;
    }
    result_.logic = ImageStatus::kVerified;
    return std::nullopt;
  }

  std::optional<ActionFailure> IdentifyAgain() {
    ProbeIdentity now;
    // Marks when this identify began.
    result_.identifyStart = std::chrono::steady_clock::now();
    const StatusCode rc = LoaderIdentify(link_, now);
    if (rc != kOk) return Failure(rc, "identifying the probe after the restore");
    result_.identity.after = now;
    std::string differs;
    const FirmwareBackupImage* firmware = request_.firmware;
    // The firmware version is compared only for a marked backup whose image version is not 0.
    if (firmware != nullptr && firmware->header.Marked() && firmware->image.version != 0 &&
        now.firmwareVersion != firmware->image.version) {
      differs = "the probe reports firmware " + FormatVersion(now.firmwareVersion) +
                ", the backup carries " + FormatVersion(firmware->image.version);
      result_.firmware = ImageStatus::kFailed;
    }
    if (request_.logic != nullptr) {
      // A signature that names no version skips the logic check.
      const auto version = SignatureVersion(request_.logic->signatureBits);
      if (version && now.logicVersion != *version) {
        // Both differences can appear in one detail, joined by "; ".
        differs += std::string(differs.empty() ? "" : "; ") + "the probe reports logic " +
                   FormatVersion(now.logicVersion) + ", the backup's signature carries " +
                   FormatVersion(*version);
        result_.logic = ImageStatus::kFailed;
      }
    }
    if (differs.empty()) return std::nullopt;
    // Fails with kOk: every exchange succeeded, and only the versions differ.
    return Failure(kOk, "checking the versions after the restore", differs);
  }

  LoaderLink& link_;
  StepReport& report_;
  const RestoreRequest& request_;
  RestoreResult result_;
};

}  // namespace

RestoreResult RestoreProbe(LoaderLink& link, StepReport& report, const ProbeIdentity& before,
                           const RestoreRequest& request) {
  // A new Restore for each call, so its result always starts fresh.
  return Restore(link, report, before, request).Run();
}

}  // namespace quorv
