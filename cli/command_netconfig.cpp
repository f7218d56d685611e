// netconfig: the probe's network setup block, written and read back.
#include <cstdio>

#include "cli/commands.h"
#include "cli/outcome_record.h"
#include "cli/port_runner.h"
#include "cli/text_output.h"
#include "loader/identity.h"
#include "netsetup/dotted_quad.h"
#include "netsetup/erased_firmware.h"
#include "netsetup/setup_block.h"

namespace quorv::cli {
namespace {

// The dialog's address boxes take at most this many characters.
constexpr std::size_t kAddressMaxChars = 15;
// The setup block always carries this fourth address and an empty name.
constexpr const char* kFourthAddress = "255.255.255.255";

int RefuseAddress(const std::string& what, const std::string& text, const std::string& why) {
  std::fprintf(stderr, "error: %s '%s' refused: %s\n", what.c_str(), Printable(text).c_str(),
               why.c_str());
  return kExitUsage;
}

// Refuses, or tells, that the write costs firmware data (then `losesData`);
// nothing when the probe's image has none in the erased sector.
std::optional<Failure> CheckFirmwareLoss(const Invocation& inv, PortSession& session,
                                         PortOutcome& outcome, bool& losesData) {
  const ErasedFirmwareCheck check =
      CheckErasedFirmware(session.identity().firmwareVersion, inv.global.images);
  const std::string sector = HexAddress(kSetupErasedFirmwareSector);
  if (!check.imageRead) {
    const std::string why = check.loadError.empty()
                                ? "no firmware image of the probe's version to check"
                                : "the firmware image " + check.image.filename().string() +
                                      " cannot be read (" + check.loadError + ")";
    session.Note(why + ": any firmware data in sector " + sector + " will be lost");
    return std::nullopt;
  }
  outcome.json["firmwareImage"] = check.image.filename().string();
  if (!check.dataAddress) return std::nullopt;
  const std::string loss = "sector " + sector + " holds firmware data (" +
                           check.image.filename().string() + " from " +
                           HexAddress(*check.dataAddress) +
                           ") that writing the setup block erases; the firmware must be "
                           "programmed again afterwards";
  if (!inv.netconfig.force) {
    return MakeFailure(kExitUsage, "writing the setup block", "refused: " + loss,
                       "--force writes it anyway");
  }
  session.Note("--force: " + loss);
  losesData = true;
  return std::nullopt;
}

}  // namespace

int RunNetconfig(const Invocation& inv, Console& console) {
  if (const int bad = CheckPortCount(inv, false); bad >= 0) return bad;
  const NetconfigOptions& net = inv.netconfig;
  const std::pair<const char*, const std::string*> texts[] = {
      {"IP address", &net.ip}, {"subnet mask", &net.mask}, {"gateway", &net.gateway}};
  for (const auto& [what, text] : texts) {
    if (text->size() > kAddressMaxChars) {
      return RefuseAddress(what, *text, "longer than 15 characters");
    }
  }
  // All ones is also the parser's mark for a refused text, so it is no address for the probe.
  if (ParseDottedQuad(net.ip) == -1) {
    return RefuseAddress("IP address", net.ip,
                         "Invalid IP address! (a dotted quad a.b.c.d of numbers 0..255, "
                         "not 255.255.255.255)");
  }
  // The probe would get all ones for any other text: refused rather than changed.
  for (const auto& [what, text] : {texts[1], texts[2]}) {
    if (ParseDottedQuad(*text) == -1 && *text != kFourthAddress) {
      return RefuseAddress(what, *text, "not a dotted quad a.b.c.d of numbers 0..255");
    }
  }

  // Echoed as the probe gets them: "1..2.3" is written as 1.0.2.3.
  const std::string ip = FormatDottedQuad(ParseDottedQuad(net.ip));
  const std::string mask = FormatDottedQuad(ParseDottedQuad(net.mask));
  const std::string gateway = FormatDottedQuad(ParseDottedQuad(net.gateway));
  if (!net.dryRun) {
    std::fprintf(stderr,
                 "netconfig: writing the setup block erases the setup sector %s and the last "
                 "firmware sector %s\n",
                 HexAddress(SETUP_SECTOR).c_str(), HexAddress(kSetupErasedFirmwareSector).c_str());
  }
  const auto outcomes = RunOnPorts(inv.global, console, [&](PortSession& session,
                                                            PortOutcome& outcome) {
    if (auto failure = session.Connect()) {
      outcome.failure = failure;
      return;
    }
    AddIdentity(outcome.json, session.identity(), "before");
    const std::string mac = MakeMacText(session.identity().serialNumber);
    // A dry run refuses where the write would.
    bool losesData = false;
    if (auto refused = CheckFirmwareLoss(inv, session, outcome, losesData)) {
      outcome.failure = refused;
      return;
    }
    if (net.dryRun) {
      // The block that would be written, with nothing sent that changes the probe.
      outcome.text = session.port() + ": would write the setup block: MAC " + mac + ", IP " + ip +
                     ", mask " + mask + ", gateway " + gateway + "\n";
      const nlohmann::json plan = {{"ip", ip}, {"mask", mask}, {"gateway", gateway}};
      outcome.json.update({{"dryRun", true}, {"plan", plan}});
      return;
    }
    session.ui().SetStatusText("Writing setup data ....");
    SetupMismatch mismatch;
    const StatusCode rc = WriteSetupBlock(session.link(), net.ip, net.mask, net.gateway,
                                          kFourthAddress, "", &mismatch);
    if (rc != kOk) {
      session.ui().SetStatusText("Writing setup data failed!");
      outcome.failure = session.OperationFailure("writing the setup block", rc);
      outcome.failure->detail = "Transfer failed!";
      if (rc == kStopped) {
        outcome.failure = NotStartedFailure("writing the setup block", "the setup block is");
      }
      if (rc == kSetupVerifyFailed) {
        char bytes[64];
        std::snprintf(bytes, sizeof bytes, "expected %02X, found %02X", mismatch.expected,
                      mismatch.found);
        outcome.failure->address = mismatch.address;
        outcome.failure->detail = std::string("the block read back differs: ") + bytes;
      }
      return;
    }
    session.ui().SetStatusText("Writing setup data passed");
    outcome.text = session.port() + ": setup block written and verified: MAC " + mac + ", IP " +
                   ip + ", mask " + mask + ", gateway " + gateway + "\n";
    if (losesData) {
      outcome.text += session.port() + ": firmware data in sector " +
                      HexAddress(kSetupErasedFirmwareSector) +
                      " erased: the firmware must be programmed again\n";
    }
    outcome.json.update(
        {{"ip", ip}, {"mask", mask}, {"gateway", gateway}, {"firmwareDataErased", losesData}});
  });
  PrintOutcomeRecord("netconfig", outcomes, inv.global.json);
  return CombinedExit(outcomes);
}

}  // namespace quorv::cli
