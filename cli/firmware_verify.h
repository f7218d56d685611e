// Reading the programmed firmware back and comparing it with the image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "link/loader_link.h"
#include "ui/ui_services.h"

namespace quorv::cli {

struct VerifyResult {
  StatusCode status = kOk;                 // a failed read, or kImageBad
  std::optional<std::uint32_t> mismatch;   // first address whose byte differs
  std::uint64_t bytesCompared = 0;
};

// Reads back the data of every record of the S-record image (adjacent
// records in one read of up to 1 KiB), then the marker word, and compares.
// Stops at the first difference or failed read. Raw progress goes to
// ui.OnProgress("firmware-verify", bytes of the file read, file length).
VerifyResult VerifyFirmware(LoaderLink& link, UiServices& ui,
                            const std::filesystem::path& imagePath);

}  // namespace quorv::cli
