// Memory as text: sixteen bytes a line with their address and characters.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quorv::cli {

// "01040000  aa 55 55 aa 25 69 ff ff  ff ff ff ff ff ff ff ff  |.UU.%i..........|\n"
// for each sixteen bytes from `address`.
std::string HexDump(std::uint32_t address, std::span<const std::uint8_t> bytes);

}  // namespace quorv::cli
