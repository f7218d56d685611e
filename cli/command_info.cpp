// info: connect, identify, and show what the probe and the image directory hold.
#include "cli/command_spec.h"
#include "cli/commands.h"
#include "cli/outcome_record.h"
#include "cli/port_runner.h"
#include "cli/text_output.h"
#include "firmware/image_catalogue.h"
#include "loader/identity.h"
#include "logic/update_plan.h"

namespace quorv::cli {
namespace {

constexpr std::string_view kFooter = R"(
Connects at -s BPS (default 115200) with up to --attempts tries, identifies the
probe and shows its loader, firmware and logic versions, serial number and MAC
address beside the newest images in --images. With several -p PORT, all probes
are identified at once.)";

// The serial number and MAC come with the record's identity (AddIdentity).
nlohmann::json IdentityJson(const PortSession& session, std::uint16_t newestFirmware,
                            std::uint16_t newestLogic) {
  const ProbeIdentity& id = session.identity();
  return {
      {"speed", session.link().speed},
      {"loaderVersion", id.loaderVersion},
      {"firmwareVersion", id.firmwareVersion},
      {"logicVersion", id.logicVersion},
      {"newestFirmware", newestFirmware},
      {"newestLogic", newestLogic},
      {"firmware", FormatVersion(id.firmwareVersion)},
      {"logic", FormatVersion(id.logicVersion)},
      {"newestFirmwareText", FormatVersion(newestFirmware)},
      {"newestLogicText", FormatVersion(newestLogic)},
  };
}

// Labels are padded to 15 columns; the loader version is shown formatted and also as its raw
// number in brackets.
std::string IdentityText(const PortSession& session, std::uint16_t newestFirmware,
                         std::uint16_t newestLogic) {
  const ProbeIdentity& id = session.identity();
  std::string text;
  auto add = [&text](const char* label, const std::string& value) {
    char head[32];
    std::snprintf(head, sizeof head, "%-15s ", label);
    text += head + value + "\n";
  };
  add("port", session.port());
  add("speed", std::to_string(session.link().speed) + " bit/s");
  add("loader", FormatVersion(id.loaderVersion) + " (" + std::to_string(id.loaderVersion) + ")");
  add("firmware",
      FormatVersion(id.firmwareVersion) + " (newest image " + FormatVersion(newestFirmware) + ")");
  add("logic",
      FormatVersion(id.logicVersion) + " (newest image " + FormatVersion(newestLogic) + ")");
  add("serial number", Printable(id.serialNumber));
  // The MAC address is derived from the serial number rather than read from the probe.
  add("MAC address", Printable(MakeMacText(id.serialNumber)));
  return text;
}

ProbeCommand PrepareInfo(const Invocation& inv) {
  // The image folder is scanned once, before any port is opened, and the two versions are captured
  // by value. inv is captured by reference, so the returned job must not outlive the Invocation.
  const NewestImages newest = FindNewestImages(inv.global.images);
  const std::uint16_t newestFirmware = newest.firmware;
  const std::uint16_t newestLogic = newest.logic;
  // The job connects, then fills the JSON record, the identity kept for the record and the text
  // block. A connect failure leaves all of them unset.
  return {[&inv, newestFirmware, newestLogic](PortSession& session, PortOutcome& outcome) {
            if (auto failure = session.Connect()) {
              outcome.failure = failure;
              return;
            }
            outcome.json = IdentityJson(session, newestFirmware, newestLogic);
            AddIdentity(outcome.json, session.identity(), "before");
            outcome.identity.before = session.identity();
            outcome.text = IdentityText(session, newestFirmware, newestLogic);
            // With several ports, a blank line separates the blocks of the probes.
            if (inv.global.ports.size() > 1) outcome.text += "\n";
          },
          -1};
}

// Several ports are allowed, and all probes are identified by one RunOnPorts call.
int RunInfo(const Invocation& inv, Console& console) {
  if (const int bad = CheckPortCount(inv, true); bad >= 0) return bad;
  // The newest versions shown would read "unknown" without saying why.
  if (const std::string problem = ImageFolderProblem(inv.global.images); !problem.empty()) {
    // Only a warning: the probe's own versions are still worth showing without images.
    console.Line("warning: " + problem);
  }
  const auto outcomes = RunOnPorts(inv.global, console, PrepareInfo(inv).job);
  PrintOutcomeRecord("info", outcomes, inv.global.json);
  return CombinedExit(outcomes);
}

// The newest versions on each probe's line would read "unknown" without
// saying why; the watch says so once.
ProbeCommand WatchInfo(const Invocation& inv, Console& console) {
  // Checked once, when the watch is prepared, instead of for every probe that appears; unlike
  // RunInfo, no port count is checked here.
  if (const std::string problem = ImageFolderProblem(inv.global.images); !problem.empty()) {
    console.Line("warning: " + problem);
  }
  return PrepareInfo(inv);
}

}  // namespace

extern constinit const CommandSpec kInfoCommand{
    .name = "info",
    .summary = "connect and identify: versions, serial number, MAC address and the newest images",
    .footer = kFooter,
    .needsProbe = true,
    .run = RunInfo,
    .prepareWatch = WatchInfo,
};

}  // namespace quorv::cli
