// Writing the probe's network setup block from the user's address texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "actions/action_result.h"
#include "actions/address_check.h"
#include "link/loader_link.h"
#include "netsetup/erased_firmware.h"
#include "netsetup/setup_block.h"

namespace quorv {

struct NetworkSetupRequest {
  NetworkAddresses addresses;  // as the user typed them
  // The probe's firmware version: its image tells whether the firmware has
  // data in the sector the write erases too (the newest image when 0).
  std::uint16_t firmwareVersion = 0;
  std::filesystem::path imageDirectory;
  // The user agreed to lose that data (the dialog's question, quorvctl's --force).
  bool eraseFirmwareData = false;
};

// What writing the block would do, decided before anything is sent.
struct NetworkSetupPlan {
  std::optional<AddressRefusal> refused;  // a text refused: nothing may be sent
  NetworkAddresses addresses;             // as typed, for the write
  NetworkAddresses written;               // as the probe gets them ("1..2.3" is 1.0.2.3)
  ErasedFirmwareCheck firmware;           // what the firmware image says about the erased sector
  // The write erases firmware data and the request did not agree to it:
  // nothing may be sent until it does.
  bool needsConsent = false;

  bool LosesFirmwareData() const { return firmware.dataAddress.has_value(); }
  bool MayWrite() const { return !refused && !needsConsent; }
};

struct NetworkSetupResult {
  std::optional<AddressRefusal> refused;  // a text refused: nothing was sent
  bool needsConsent = false;              // firmware data at stake without consent: nothing sent
  // The addresses as the probe gets them ("1..2.3" is 1.0.2.3).
  NetworkAddresses written;
  std::optional<SetupMismatch> mismatch;  // the block read back differs here
  std::optional<ActionFailure> failure;

  bool Passed() const { return !refused && !needsConsent && !failure; }
};

// Checks every text (CheckNetworkAddresses), then what the probe's firmware
// image holds in the sector the write erases besides the setup sector.
NetworkSetupPlan PlanNetworkSetup(const NetworkSetupRequest& request);

// Writes the planned block with the fixed fourth address and an empty name,
// and reads it back; sends nothing when the plan does not allow the write.
// A stop asked for before the first erase leaves the setup block as it was.
NetworkSetupResult WriteNetworkSetup(LoaderLink& link, const NetworkSetupPlan& plan);

// The addresses as the probe would get them, for texts that passed the check.
NetworkAddresses AddressesAsWritten(const NetworkAddresses& addresses);

}  // namespace quorv
