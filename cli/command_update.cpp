// update: firmware and logic to the newest images, by the dialog's rules.
#include <cstdio>

#include "cli/commands.h"
#include "cli/image_inspection.h"
#include "cli/port_runner.h"
#include "cli/text_output.h"
#include "firmware/firmware_verify.h"
#include "firmware/flash_programming.h"
#include "firmware/image_catalogue.h"
#include "loader/identity.h"
#include "logic/epld_steps.h"
#include "logic/update_rules.h"

namespace quorv::cli {
namespace {

constexpr const char* kUpdatePassed = "Updating firmware and logic passed!";
constexpr const char* kUpdateFailed = "Updating firmware and logic failed!";

// One image the update may program.
struct ImagePlan {
  bool program = false;
  std::filesystem::path path;
  std::optional<std::uint16_t> version;  // the image's version, when its name tells it
};

// The version in a three-digit extension (".105"), for versions 1..255.
std::optional<std::uint16_t> VersionFromExtension(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext.size() != 4) return std::nullopt;
  for (std::size_t i = 1; i < 4; ++i) {
    if (ext[i] < '0' || ext[i] > '9') return std::nullopt;
  }
  const int version = std::stoi(ext.substr(1));
  if (version < 1 || version > 255) return std::nullopt;
  return static_cast<std::uint16_t>(version);
}

// A file given on the command line: programmed when its version differs, or
// always when its name carries none.
ImagePlan PlanForFile(const std::filesystem::path& file, std::uint16_t probeVersion) {
  ImagePlan plan;
  plan.path = file;
  plan.version = VersionFromExtension(file);
  plan.program = !plan.version || *plan.version != probeVersion;
  return plan;
}

// The newest image of the directory, by the Update rule. The path is empty
// when no image can be built for that version.
ImagePlan PlanFromCatalogue(std::string_view base, std::uint16_t newest,
                            std::uint16_t probeVersion, const std::filesystem::path& images) {
  ImagePlan plan;
  plan.program = newest != probeVersion;
  plan.path = MakeImagePath(base, newest, images);
  if (!plan.path.empty()) plan.version = newest;
  return plan;
}

Failure MissingImage(std::string_view what, std::string_view base, std::uint16_t newest,
                     const std::filesystem::path& images) {
  Failure failure =
      StatusFailure(kExitBadInput, "finding the " + std::string(what) + " image", kImageBad);
  failure.detail = newest == 0 ? "no image " + std::string(base) + ".NNN in " + images.string()
                               : "the newest image " + std::string(base) + "." +
                                     std::to_string(newest) + " has a version above 255";
  return failure;
}

std::optional<Failure> CheckImage(std::string_view what, const ImageReport& report,
                                  const std::filesystem::path& path) {
  if (report.good) return std::nullopt;
  Failure failure =
      StatusFailure(kExitBadInput, "checking the " + std::string(what) + " image", kImageBad);
  failure.detail = path.string();
  if (report.badLine != 0) failure.detail += " line " + std::to_string(report.badLine);
  failure.detail += ": " + report.problem;
  return failure;
}

std::optional<Failure> CheckFirmwareImage(const std::filesystem::path& path) {
  return CheckImage("firmware", InspectSRecordFile(path), path);
}

std::optional<Failure> CheckLogicImage(const std::filesystem::path& path) {
  return CheckImage("logic", InspectJedecFile(path), path);
}

nlohmann::json PlanJson(const ImagePlan& plan) {
  nlohmann::json json = {{"programmed", plan.program}};
  if (plan.program) json["file"] = plan.path.string();
  if (plan.version) json["version"] = *plan.version;
  return json;
}

class ProbeUpdate {
 public:
  ProbeUpdate(const Invocation& inv, PortSession& session, PortOutcome& outcome)
      : inv_(inv), session_(session), outcome_(outcome) {}

  void Run() {
    if (auto failure = session_.Connect()) {
      outcome_.failure = failure;
      return;
    }
    before_ = session_.identity();
    if (auto failure = Plan()) {
      outcome_.failure = failure;
      return;
    }
    outcome_.json = {{"firmware", PlanJson(firmware_)}, {"logic", PlanJson(logic_)}};
    auto failure = ProgramFirmwareStep();
    if (!failure && StopRequested(session_.link())) {
      // The EPLD is not started once a stop was asked for: it stays as it was.
      failure = StatusFailure(kExitProbeOperation, "logic update", kStopped);
      failure->detail = "not started; the logic is as before";
    }
    if (!failure) failure = ProgramLogicStep();
    if (!failure) failure = session_.Identify("identifying the probe after the update");
    if (failure) {
      session_.ui().SetStatusText(kUpdateFailed);
      outcome_.failure = failure;
      return;
    }
    session_.ui().SetStatusText(kUpdatePassed);
    Report();
  }

 private:
  // What to program, and the catalogue images it needs checked, before the
  // probe changes; files named on the command line were checked before any
  // port was opened.
  std::optional<Failure> Plan() {
    const UpdateOptions& opt = inv_.update;
    const std::filesystem::path& images = inv_.global.images;
    if (!opt.firmwareFile.empty()) {
      firmware_ = PlanForFile(opt.firmwareFile, before_.firmwareVersion);
    } else {
      const std::uint16_t newest = FindNewestVersion(FIRMWARE_IMAGE_BASE, images);
      firmware_ = PlanFromCatalogue(FIRMWARE_IMAGE_BASE, newest, before_.firmwareVersion, images);
      if (firmware_.program && firmware_.path.empty()) {
        return MissingImage("firmware", FIRMWARE_IMAGE_BASE, newest, images);
      }
    }
    if (!opt.logicFile.empty()) {
      logic_ = PlanForFile(opt.logicFile, before_.logicVersion);
    } else {
      // The version comes from the usual logic files, also for probes that get the other one.
      const std::uint16_t newest = FindNewestVersion(LOGIC_IMAGE_BASE, images);
      const std::string_view base = JedecBaseName(before_.serialNumber);
      logic_ = PlanFromCatalogue(base, newest, before_.logicVersion, images);
      if (logic_.program && logic_.path.empty()) {
        return MissingImage("logic", base, newest, images);
      }
    }
    if (firmware_.program && opt.firmwareFile.empty()) {
      if (auto failure = CheckFirmwareImage(firmware_.path)) return failure;
    }
    if (logic_.program && opt.logicFile.empty()) {
      if (auto failure = CheckLogicImage(logic_.path)) return failure;
    }
    return std::nullopt;
  }

  std::optional<Failure> ProgramFirmwareStep() {
    if (!firmware_.program) return std::nullopt;
    LoaderLink& link = session_.link();
    ConsoleUi& ui = session_.ui();
    const StatusCode rc = ProgramFirmwareFile(link, ui, firmware_.path, session_.progress());
    if (rc != kOk) {
      Failure failure = session_.OperationFailure("firmware update", rc);
      failure.detail = "Firmware update failed!";
      return failure;
    }
    if (!inv_.update.verify) return std::nullopt;

    ui.SetStatusText("Firmware: Verifying Flash ...");
    const VerifyResult verify =
        VerifyFirmware(link, firmware_.path, {.includeMarker = true, .ui = &ui});
    ui.SetStatusText(verify.status == kOk && !verify.mismatch
                         ? "Firmware: Verifying Flash ... passed!"
                         : "Firmware: Verifying Flash ... failed!");
    if (verify.status != kOk) return session_.OperationFailure("verifying the firmware", verify.status);
    if (verify.mismatch) {
      return MakeFailure(kExitProbeOperation, "verifying the firmware",
                         "the flash differs from the image at " + HexAddress(*verify.mismatch));
    }
    outcome_.json["firmware"]["verified"] = true;
    verified_ = true;
    return std::nullopt;
  }

  std::optional<Failure> ProgramLogicStep() {
    if (!logic_.program) return std::nullopt;
    LoaderLink& link = session_.link();
    ConsoleUi& ui = session_.ui();
    const StatusCode rc = UpdateLogic(link, ui, logic_.path, logic_.version.value_or(0));
    // A failed step always has its box, and before the one leaving ISP mode
    // may add: the first message is the cause.
    const std::vector<std::string> messages = ui.TakeMessages();
    if (rc == kOk) return std::nullopt;
    return MakeFailure(ExitForOperation(rc), "logic update",
                       messages.empty() ? std::string() : messages.front());
  }

  void Report() {
    const ProbeIdentity& now = session_.identity();
    const std::string& port = session_.port();
    auto describe = [&](const char* what, const ImagePlan& plan, std::uint16_t was, bool verified) {
      std::string line = port + ": " + what + ": ";
      if (!plan.program) return line + "up to date (" + FormatVersion(was) + ")\n";
      line += plan.path.filename().string() + " programmed";
      if (verified) line += " and verified";
      return line + " (was " + FormatVersion(was) + ")\n";
    };
    outcome_.text = describe("firmware", firmware_, before_.firmwareVersion, verified_) +
                    describe("logic", logic_, before_.logicVersion, false) + port +
                    ": the probe now reports firmware " + FormatVersion(now.firmwareVersion) +
                    ", logic " + FormatVersion(now.logicVersion) + "\n";
    outcome_.json["firmwareVersion"] = now.firmwareVersion;
    outcome_.json["logicVersion"] = now.logicVersion;
    outcome_.json["firmwareText"] = FormatVersion(now.firmwareVersion);
    outcome_.json["logicText"] = FormatVersion(now.logicVersion);
    outcome_.json["serialNumber"] = now.serialNumber;
  }

  const Invocation& inv_;
  PortSession& session_;
  PortOutcome& outcome_;
  ProbeIdentity before_;
  ImagePlan firmware_;
  ImagePlan logic_;
  bool verified_ = false;
};

}  // namespace

int RunUpdate(const Invocation& inv, Console& console) {
  if (const int bad = CheckPortCount(inv, true); bad >= 0) return bad;
  // Files named on the command line are checked before any port is opened.
  std::optional<Failure> badFile;
  if (!inv.update.firmwareFile.empty()) badFile = CheckFirmwareImage(inv.update.firmwareFile);
  if (!badFile && !inv.update.logicFile.empty()) badFile = CheckLogicImage(inv.update.logicFile);
  if (badFile) {
    console.Line(FormatErrorLine("", *badFile));
    return badFile->exit;
  }

  const auto outcomes = RunOnPorts(inv.global, console, [&](PortSession& session,
                                                            PortOutcome& outcome) {
    ProbeUpdate(inv, session, outcome).Run();
  });
  PrintOutcomes(outcomes, inv.global.json);
  return CombinedExit(outcomes);
}

}  // namespace quorv::cli
