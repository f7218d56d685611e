// netconfig: the probe's network setup block, written and read back.
#include <cstdio>

#include "actions/probe_netsetup.h"
#include "cli/action_failure.h"
#include "cli/commands.h"
#include "cli/outcome_record.h"
#include "cli/port_runner.h"
#include "cli/text_output.h"
#include "loader/identity.h"
#include "netsetup/erased_firmware.h"
#include "ui/action_texts.h"

namespace quorv::cli {
namespace {

const std::string& FieldText(const NetworkAddresses& addresses, SetupField field) {
  switch (field) {
    case SetupField::kIp:
      return addresses.ip;
    case SetupField::kMask:
      return addresses.mask;
    case SetupField::kGateway:
      break;
  }
  return addresses.gateway;
}

int RefuseAddress(const NetworkAddresses& addresses, const AddressRefusal& refusal) {
  std::fprintf(stderr, "error: %s '%s' refused: %s\n", AddressFieldName(refusal.field).c_str(),
               Printable(FieldText(addresses, refusal.field)).c_str(),
               AddressRefusalReason(refusal).c_str());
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
  const NetworkAddresses addresses{net.ip, net.mask, net.gateway};
  if (const auto refusal = CheckNetworkAddresses(addresses))
    return RefuseAddress(addresses, *refusal);
  // Echoed as the probe gets them: "1..2.3" is written as 1.0.2.3.
  const NetworkAddresses written = AddressesAsWritten(addresses);
  const std::string& ip = written.ip;
  const std::string& mask = written.mask;
  const std::string& gateway = written.gateway;
  if (!net.dryRun) {
    std::fprintf(stderr,
                 "netconfig: writing the setup block erases the setup sector %s and the last "
                 "firmware sector %s\n",
                 HexAddress(kSetupSector).c_str(), HexAddress(kSetupErasedFirmwareSector).c_str());
  }
  const auto outcomes =
      RunOnPorts(inv.global, console, [&](PortSession& session, PortOutcome& outcome) {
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
          outcome.text = session.port() + ": would write the setup block: MAC " + mac + ", IP " +
                         ip + ", mask " + mask + ", gateway " + gateway + "\n";
          const nlohmann::json plan = {{"ip", ip}, {"mask", mask}, {"gateway", gateway}};
          outcome.json.update({{"dryRun", true}, {"plan", plan}});
          return;
        }
        session.ui().SetStatusText(kWritingSetupText);
        const NetworkSetupResult result = WriteNetworkSetup(session.link(), addresses);
        if (result.failure) {
          session.ui().SetStatusText(kSetupFailedText);
          outcome.failure = ReportedFailure(*result.failure);
          if (outcome.failure->detail.empty()) outcome.failure->detail = kTransferFailedText;
          return;
        }
        session.ui().SetStatusText(kSetupPassedText);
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
