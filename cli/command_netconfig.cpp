// netconfig: the probe's network setup block, written and read back.
#include <cstdio>

#include "cli/commands.h"
#include "cli/outcome_record.h"
#include "cli/port_runner.h"
#include "loader/identity.h"
#include "netsetup/dotted_quad.h"
#include "netsetup/setup_block.h"

namespace quorv::cli {
namespace {

// The dialog's address boxes take at most this many characters.
constexpr std::size_t kAddressMaxChars = 15;
// The setup block always carries this fourth address and an empty name.
constexpr const char* kFourthAddress = "255.255.255.255";

int RefuseAddress(const std::string& what, const std::string& text, const std::string& why) {
  std::fprintf(stderr, "error: %s '%s' refused: %s\n", what.c_str(), text.c_str(), why.c_str());
  return kExitUsage;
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

  const auto outcomes = RunOnPorts(inv.global, console, [&](PortSession& session,
                                                            PortOutcome& outcome) {
    if (auto failure = session.Connect()) {
      outcome.failure = failure;
      return;
    }
    AddIdentity(outcome.json, session.identity(), "before");
    const std::string mac = MakeMacText(session.identity().serialNumber);
    if (net.dryRun) {
      // The block that would be written, with nothing sent that changes the probe.
      outcome.text = session.port() + ": would write the setup block: MAC " + mac + ", IP " +
                     net.ip + ", mask " + net.mask + ", gateway " + net.gateway + "\n";
      const nlohmann::json plan = {{"ip", net.ip}, {"mask", net.mask}, {"gateway", net.gateway}};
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
      if (rc == kStopped) outcome.failure->detail = "not started; the setup block is as before";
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
    const std::string& mask = net.mask;
    const std::string& gateway = net.gateway;
    outcome.text = session.port() + ": setup block written and verified: MAC " + mac + ", IP " +
                   net.ip + ", mask " + mask + ", gateway " + gateway + "\n";
    outcome.json.update({{"ip", net.ip}, {"mask", mask}, {"gateway", gateway}});
  });
  PrintOutcomeRecord("netconfig", outcomes, inv.global.json);
  return CombinedExit(outcomes);
}

}  // namespace quorv::cli
