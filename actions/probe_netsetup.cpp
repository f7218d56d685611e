#include "actions/probe_netsetup.h"

#include <cstdio>

#include "netsetup/dotted_quad.h"

namespace quorv {

NetworkAddresses AddressesAsWritten(const NetworkAddresses& addresses) {
  return {FormatDottedQuad(ParseDottedQuad(addresses.ip)),
          FormatDottedQuad(ParseDottedQuad(addresses.mask)),
          FormatDottedQuad(ParseDottedQuad(addresses.gateway))};
}

NetworkSetupResult WriteNetworkSetup(LoaderLink& link, const NetworkAddresses& addresses) {
  NetworkSetupResult result;
  result.refused = CheckNetworkAddresses(addresses);
  if (result.refused) return result;
  result.written = AddressesAsWritten(addresses);

  SetupWriteFailure where;
  const StatusCode rc = WriteSetupBlock(link, addresses.ip, addresses.mask, addresses.gateway,
                                        kFixedFourthAddress, "", &where);
  if (rc == kOk) return result;
  constexpr const char* kStep = "writing the setup block";
  if (rc == kStopped) {
    result.failure =
        FailedStep(rc, kStep, std::nullopt, "not started; the setup block is as before");
    return result;
  }
  result.failure = FailedStep(rc, kStep, where.address);
  result.mismatch = where.mismatch;
  if (where.mismatch) {
    char bytes[64];
    std::snprintf(bytes, sizeof bytes, "expected %02X, found %02X", where.mismatch->expected,
                  where.mismatch->found);
    result.failure->detail = std::string("the block read back differs: ") + bytes;
  }
  return result;
}

}  // namespace quorv
