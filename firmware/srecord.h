// Decoding of one Motorola S-record line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorv {

// Room for the data of any record (at most 252 bytes) and its padding.
inline constexpr std::size_t kRecordBufferSize = 256;
using RecordBuffer = std::array<std::uint8_t, kRecordBufferSize>;

// `line` is one piece from the text reader, its line end ("\n") still
// attached; characters in front of the first 'S' are ignored, case does not
// matter. Returns:
//   N > 0  a data record (S1/S2/S3) with a correct checksum: `address` and
//          data[0..N-1] hold its load address and bytes;
//   0      any other record type whose length fits its count (S0, S5, S7..S9),
//          or a data record without data bytes and with a correct checksum;
//   -1     empty line, no 'S', a length that does not fit the count, a wrong
//          checksum, a non-hexadecimal character where a digit belongs, fewer
//          than two characters after the 'S', or a data record whose count
//          cannot hold its address and checksum.
// Never reads outside `line`. On -1 the outputs may have been written.
int ParseSRecord(std::string_view line, std::uint32_t& address, RecordBuffer& data);

// Why ParseSRecord refuses `piece` (a piece of at most `maxChars` characters
// from the text reader), in words: "blank line", "line longer than 255
// characters", "checksum 0x3C, expected 0x3D", ... Only meaningful for a
// piece that ParseSRecord refused.
std::string SRecordProblem(std::string_view piece, std::size_t maxChars);

}  // namespace quorv
