/*
 * Turns the user's address texts into a plan, then writes the setup block from a plan that allows
 * it. Planning checks the texts, works out the addresses as the probe will get them, and asks the
 * firmware image whether the write loses data. Writing sends nothing unless the plan allows it,
 * and turns a failed write or read-back into one failure.
 */
#include "actions/probe_netsetup.h"

#include <cstdio>

#include "netsetup/dotted_quad.h"

namespace quorv {

// Each text goes through the parser and back to text, so a loosely typed text shows the exact
// address the probe stores.
NetworkAddresses AddressesAsWritten(const NetworkAddresses& addresses) {
  return {FormatDottedQuad(ParseDottedQuad(addresses.ip)),
          FormatDottedQuad(ParseDottedQuad(addresses.mask)),
          FormatDottedQuad(ParseDottedQuad(addresses.gateway))};
}

NetworkSetupPlan PlanNetworkSetup(const NetworkSetupRequest& request) {
  NetworkSetupPlan plan;
  plan.refused = CheckNetworkAddresses(request.addresses);
  // A refused text leaves the rest of the plan empty and needsConsent false.
  if (plan.refused) return plan;
  plan.addresses = request.addresses;
  plan.written = AddressesAsWritten(request.addresses);
  plan.firmware = CheckErasedFirmware(request.firmwareVersion, request.imageDirectory);
  // Consent is needed only when data would be lost and the request did not already agree.
  plan.needsConsent = plan.LosesFirmwareData() && !request.eraseFirmwareData;
  return plan;
}

NetworkSetupResult WriteNetworkSetup(LoaderLink& link, const NetworkSetupPlan& plan) {
  NetworkSetupResult result;
  result.refused = plan.refused;
  result.needsConsent = plan.needsConsent;
  if (!plan.MayWrite()) return result;
  result.written = plan.written;
  const NetworkAddresses& addresses = plan.addresses;

  SetupWriteFailure where;
  const StatusCode rc = WriteSetupBlock(link, addresses.ip, addresses.mask, addresses.gateway,
                                        kFixedFourthAddress, "", &where);
  if (rc == kOk) return result;
  constexpr const char* kStep = "writing the setup block";
  // A stop leaves the block as before, so no address is named.
  if (rc == kStopped) {
    result.failure =
        FailedStep(rc, kStep, std::nullopt, "not started; the setup block is as before");
    return result;
  }
  result.failure = FailedStep(rc, kStep, where.address);
  result.mismatch = where.mismatch;
  // Only a read-back mismatch adds the byte detail, for example "expected 0A, found FF".
  if (where.mismatch) {
    char bytes[64];
    std::snprintf(bytes, sizeof bytes, "expected %02X, found %02X", where.mismatch->expected,
                  where.mismatch->found);
    result.failure->detail = std::string("the block read back differs: ") + bytes;
  }
  return result;
}

}  // namespace quorv
