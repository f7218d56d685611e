// Writing S-record lines, for the backups of the firmware area.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorv {

// One S-record line (S0 to S9) of `type` with its address, data and checksum, and "\n".
std::string SRecordLine(int type, std::uint32_t address, std::span<const std::uint8_t> data);

}  // namespace quorv
