// Reading programmed firmware back and comparing it with the image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "link/loader_link.h"
#include "ui/ui_services.h"

namespace quorv {

struct VerifyResult {
  StatusCode status = kOk;                // a failed read, or kImageBad
  std::optional<std::uint32_t> mismatch;  // first address whose byte differs
  std::uint64_t bytesCompared = 0;
};

struct VerifyOptions {
  // Also compare the marker word. Not while programming: the marker is only
  // written once the image is known to be whole.
  bool includeMarker = true;
  // Raw progress: ui->OnProgress("firmware-verify", bytes of the file read,
  // file length), when given.
  UiServices* ui = nullptr;
};

// Reads back the data of every record of the S-record image (adjacent
// records in one read of up to 1 KiB), then, when asked, the marker word, and
// compares. Only the bytes the image names are compared, not the FF padding
// the update adds: a later record may start there. Stops at the first
// difference or failed read. A read reply cannot be mistaken for a program
// reply (its length and echo differ), so this also tells, after programming
// replies went missing, whether the flash holds the image.
VerifyResult VerifyFirmware(LoaderLink& link, const std::filesystem::path& imagePath,
                            const VerifyOptions& options);

}  // namespace quorv
