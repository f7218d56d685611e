// Small helpers for the text the commands print.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorv::cli {

// A text from the probe, the user or the system as it can be shown on a
// terminal: control characters (ESC, newline, DEL, the C1 controls) and bytes
// that are not UTF-8 as \xNN; printable ASCII and UTF-8 stay. A backslash
// stays too, so that a Windows port name reads right and a text once made
// printable comes out the same again.
std::string Printable(std::string_view text);

// The same for a block of lines: each line's newline stays.
std::string PrintableLines(std::string_view text);

// "0x1040000".
std::string HexAddress(std::uint64_t address);

// Parses a decimal or 0x-hexadecimal number; false when the text is not one
// or is larger than `max`.
bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t& value);

}  // namespace quorv::cli
