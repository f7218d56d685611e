// Small helpers for the text the commands print.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorv::cli {

// A text from the probe as it can be shown: bytes outside printable ASCII as \xNN.
std::string Printable(std::string_view text);

// "0x1040000".
std::string HexAddress(std::uint64_t address);

// Parses a decimal or 0x-hexadecimal number; false when the text is not one
// or is larger than `max`.
bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t& value);

}  // namespace quorv::cli
