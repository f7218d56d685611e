// update: firmware and logic to the newest images, by the dialog's rules.
#include <cstdio>
#include <memory>

#include "actions/probe_update.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/outcome_record.h"
#include "cli/port_runner.h"
#include "cli/text_output.h"
#include "firmware/firmware_image.h"
#include "firmware/firmware_verify.h"
#include "loader/identity.h"
#include "logic/jedec.h"
#include "logic/update_plan.h"
#include "ui/step_texts.h"

namespace quorv::cli {
namespace {

// A failure of the update action as a failed step of this port.
Failure UpdateFailure(const ActionFailure& failed) {
  const bool image = failed.status == kImageBad;
  Failure failure = failed.status == kOk
                        ? MakeFailure(kExitProbeOperation, failed.step)
                        : StatusFailure(image ? kExitBadInput : ExitForOperation(failed.status),
                                        failed.step, failed.status);
  failure.address = failed.address;
  failure.detail = failed.detail;
  if (failed.fuseRow && !image)
    failure.detail += " (fuse row " + std::to_string(*failed.fuseRow) + ")";
  if (failed.step == "leaving ISP mode")
    failure.hint = "update again, or power the probe off and on";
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
    if (fallback.mismatch) text += " (" + DescribeMismatch(*fallback.mismatch) + ")";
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
      outcome_.json = nlohmann::json::object();
      return;
    }
    const UpdateOptions& opt = inv_.update;
    UpdateRequest request;
    request.imageDirectory = inv_.global.images;
    request.firmwareFile = opt.firmwareFile;
    request.logicFile = opt.logicFile;
    request.firmware = opt.only != "logic";
    request.logic = opt.only != "firmware";
    request.verify = opt.verify;
    request.packedBytes = opt.packedBytes;
    request.onFallback = [this](const PackedFallback& fallback) {
      session_.Note(FallbackText(fallback));
    };
    if (given_.firmware) request.firmwareImage = &*given_.firmware->image;
    if (given_.logic) request.logicImage = &*given_.logic->image;
    request.planOnly = opt.dryRun;
    result_ = UpdateProbe(session_.link(), session_.ui().Steps(), session_.identity(), request);
    if (result_.identifyStart) session_.LogIdentify(*result_.identifyStart, result_.identity.after);
    if (result_.failure) outcome_.failure = UpdateFailure(*result_.failure);
    if (opt.dryRun && !result_.failure) {
      ReportPlan();
      return;
    }
    session_.ui().SetStatusText(UpdateEndText(request.firmware, request.logic, result_.Passed()));
    Report();
    if (result_.Passed() && inv_.update.start) StartFirmware(session_, outcome_);
  }

 private:
  const ProbeIdentity& Before() const { return *result_.identity.before; }

  static nlohmann::json ImageJson(const ImageOutcome& image) {
    nlohmann::json json = {{"status", std::string(ImageStatusName(image.status))}};
    if (!image.plan.path.empty()) json["file"] = image.plan.path.string();
    if (image.version) json["version"] = FormatVersion(*image.version);
    return json;
  }

  // Why an image would be programmed or not, in words.
  static std::string Reason(const ImageOutcome& image, std::uint16_t probeHas) {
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
      if (&image == &result_.firmware && result_.firmwareRun && result_.firmwareRun->fallback) {
        line += "; packed writes fell back to one command per record";
      }
      return line + "\n";
    };
    const ProbeIdentity& now = *result_.identity.after;
    outcome_.text = describe("firmware", result_.firmware, Before().firmwareVersion) +
                    describe("logic", result_.logic, Before().logicVersion) + port +
                    ": the probe now reports firmware " + FormatVersion(now.firmwareVersion) +
                    ", logic " + FormatVersion(now.logicVersion) + "\n";
  }

  const Invocation& inv_;
  const GivenImages& given_;
  PortSession& session_;
  PortOutcome& outcome_;
  UpdateResult result_;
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
