// netconfig: the probe's network setup block, written and read back.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "actions/probe_netsetup.h"
#include "cli/action_failure.h"
#include "cli/command_spec.h"
#include "cli/commands.h"
#include "cli/outcome_record.h"
#include "cli/port_runner.h"
#include "cli/text_output.h"
#include "loader/identity.h"
#include "netsetup/erased_firmware.h"
#include "ui/action_texts.h"

namespace quorv::cli {
namespace {

constexpr std::string_view kFooter = R"(
The setup block holds the MAC address (made from the probe's serial number), the
IP address, the subnet mask and the default gateway; it is written and read back.
Each address is a dotted quad a.b.c.d of numbers 0..255 of up to three digits;
an empty number counts as 0 (1..2.3 is written as 1.0.2.3, and the addresses
shown are the ones written). Refused with exit status 2 before the probe is
touched: an IP address that is not a dotted quad, or is 255.255.255.255, and
a mask or gateway that is neither a dotted quad nor 255.255.255.255.

Writing the block erases the setup sector 0x1008000 and also the last firmware
sector 0x10C0000; a line on stderr says so first. When the firmware image of the
version the probe reports (the newest image when it reports none) has data in
that sector, the command refuses with exit status 2 and changes nothing; with
--force it writes the block all the same, and the firmware must be programmed
again afterwards: with update --firmware FILE, FILE a copy of the image under a
name without a version (such a file is always programmed).)";

// Only --ip is required; --dry-run and --force are plain flags stored in inv.netconfig.
void AddNetconfigOptions(CLI::App& command, Invocation& inv) {
  command.add_option("--ip", inv.netconfig.ip, "the probe's IP address")
      ->type_name("A.B.C.D")
      ->required();
  command.add_option("--mask", inv.netconfig.mask, "subnet mask (default 255.255.255.0)")
      ->type_name("A.B.C.D");
  command
      .add_option("--gateway", inv.netconfig.gateway, "default gateway (default 255.255.255.255)")
      ->type_name("A.B.C.D");
  command.add_flag("--dry-run", inv.netconfig.dryRun,
                   "connect, identify and tell what would be written; write nothing");
  command.add_flag("--force", inv.netconfig.force,
                   "write also when it erases data of the probe's firmware (sector 0x10C0000)");
}

// Maps a refused field to the text the user entered. kGateway breaks out of the switch to the
// final return, which also covers any value outside the three listed, so every path returns a
// string.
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

// Prints the field name, the text as the user typed it (not as it would be written) and the
// reason, then returns kExitUsage so that the caller can return it directly.
int RefuseAddress(const NetworkAddresses& addresses, const AddressRefusal& refusal) {
  std::fprintf(stderr, "error: %s '%s' refused: %s\n", AddressFieldName(refusal.field).c_str(),
               Printable(FieldText(addresses, refusal.field)).c_str(),
               AddressRefusalReason(refusal).c_str());
  return kExitUsage;
}

// Tells what the write costs the probe's firmware, and refuses it where the
// plan needs a consent that --force did not give.
std::optional<Failure> ShowFirmwareCost(const NetworkSetupPlan& plan, PortSession& session,
                                        PortOutcome& outcome) {
  // Four cases. When no image could be read, a note warns that data may be lost, and the write
  // goes on. When the image was read and the sector holds none of its data, nothing is said. When
  // data would be lost and the plan still needs consent, the write is refused with kExitUsage and
  // a hint about --force. When --force gave that consent, a note says what will be lost.
  const ErasedFirmwareCheck& check = plan.firmware;
  const std::string sector = HexAddress(kSetupErasedFirmwareSector);
  // Without an image the loss cannot be checked, so the write is not blocked; the message tells a
  // missing image from one that failed to load.
  if (!check.imageRead) {
    const std::string why = check.loadError.empty()
                                ? "no firmware image of the probe's version to check"
                                : "the firmware image " + check.image.filename().string() +
                                      " cannot be read (" + check.loadError + ")";
    session.Note(why + ": any firmware data in sector " + sector + " will be lost");
    return std::nullopt;
  }
  // Recorded only once the image was read, so that the record names the file the check was based
  // on.
  outcome.json["firmwareImage"] = check.image.filename().string();
  if (!plan.LosesFirmwareData()) return std::nullopt;
  const std::string loss = "sector " + sector + " holds firmware data (" +
                           check.image.filename().string() + " from " +
                           HexAddress(*check.dataAddress) +
                           ") that writing the setup block erases; the firmware must be "
                           "programmed again afterwards";
  if (plan.needsConsent) {
    return MakeFailure(kExitUsage, "writing the setup block", "refused: " + loss,
                       "--force writes it anyway");
  }
  session.Note("--force: " + loss);
  return std::nullopt;
}

int RunNetconfig(const Invocation& inv, Console& console) {
  // Only one port is allowed: the command writes one probe's setup block.
  if (const int bad = CheckPortCount(inv, false); bad >= 0) return bad;
  const NetconfigOptions& net = inv.netconfig;
  const NetworkAddresses addresses{net.ip, net.mask, net.gateway};
  // The addresses are checked before any port is opened, so a refused address never reaches the
  // probe.
  if (const auto refusal = CheckNetworkAddresses(addresses))
    return RefuseAddress(addresses, *refusal);
  // Echoed as the probe gets them: "1..2.3" is written as 1.0.2.3.
  const NetworkAddresses written = AddressesAsWritten(addresses);
  const std::string& ip = written.ip;
  const std::string& mask = written.mask;
  const std::string& gateway = written.gateway;
  // The notice about the erased sectors is printed once for the run, before connecting, and is
  // skipped for a dry run, which erases nothing.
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
        // The MAC address is derived from the serial number the probe reported, so it is known
        // only after Connect.
        const std::string mac = MakeMacText(session.identity().serialNumber);
        NetworkSetupRequest request;
        request.addresses = addresses;
        // The probe's reported firmware version selects which image is checked for data in the
        // last firmware sector.
        request.firmwareVersion = session.identity().firmwareVersion;
        request.imageDirectory = inv.global.images;
        // --force becomes the plan's consent to erase firmware data; without it, a loss makes
        // ShowFirmwareCost refuse.
        request.eraseFirmwareData = net.force;
        const NetworkSetupPlan plan = PlanNetworkSetup(request);
        // A dry run refuses where the write would.
        if (auto refused = ShowFirmwareCost(plan, session, outcome)) {
          outcome.failure = refused;
          return;
        }
        // Taken from the plan before the write, so that the result can say whether firmware data
        // was lost.
        const bool losesData = plan.LosesFirmwareData();
        if (net.dryRun) {
          // The block that would be written, with nothing sent that changes the probe.
          outcome.text = session.port() + ": would write the setup block: MAC " + mac + ", IP " +
                         ip + ", mask " + mask + ", gateway " + gateway + "\n";
          const nlohmann::json planned = {{"ip", ip}, {"mask", mask}, {"gateway", gateway}};
          // The JSON record keeps the identity added earlier and gains the planned addresses
          // beside dryRun.
          outcome.json.update({{"dryRun", true}, {"plan", planned}});
          return;
        }
        session.ui().SetStatusText(kWritingSetupText);
        const NetworkSetupResult result = WriteNetworkSetup(session.link(), plan);
        if (result.failure) {
          session.ui().SetStatusText(kSetupFailedText);
          outcome.failure = ReportedFailure(*result.failure);
          // A failure that came without a detail gets the generic transfer text, so the error line
          // never ends empty.
          if (outcome.failure->detail.empty()) outcome.failure->detail = kTransferFailedText;
          return;
        }
        session.ui().SetStatusText(kSetupPassedText);
        outcome.text = session.port() + ": setup block written and verified: MAC " + mac + ", IP " +
                       ip + ", mask " + mask + ", gateway " + gateway + "\n";
        // Only when firmware data was erased does the output add a second line telling the user to
        // program the firmware again.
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

}  // namespace

extern constinit const CommandSpec kNetconfigCommand{
    .name = "netconfig",
    .summary = "write the network setup block and verify it",
    .footer = kFooter,
    .needsProbe = true,
    .addOptions = AddNetconfigOptions,
    .run = RunNetconfig,
};

}  // namespace quorv::cli
