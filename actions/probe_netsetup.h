// Writing the probe's network setup block from the user's address texts.
#pragma once

#include <optional>
#include <string>

#include "actions/action_result.h"
#include "actions/address_check.h"
#include "link/loader_link.h"
#include "netsetup/setup_block.h"

namespace quorv {

struct NetworkSetupResult {
  std::optional<AddressRefusal> refused;  // a text refused: nothing was sent
  // The addresses as the probe gets them ("1..2.3" is 1.0.2.3).
  NetworkAddresses written;
  std::optional<SetupMismatch> mismatch;  // the block read back differs here
  std::optional<ActionFailure> failure;

  bool Passed() const { return !refused && !failure; }
};

// Checks every text (CheckNetworkAddresses), then writes the block with the
// fixed fourth address and an empty name, and reads it back. A stop asked
// for before the first erase leaves the setup block as it was.
NetworkSetupResult WriteNetworkSetup(LoaderLink& link, const NetworkAddresses& addresses);

// The addresses as the probe would get them, for texts that passed the check.
NetworkAddresses AddressesAsWritten(const NetworkAddresses& addresses);

}  // namespace quorv
