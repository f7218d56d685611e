// Dotted-quad address texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorv {

// a.b.c.d to a*2^24 + b*2^16 + c*2^8 + d as a signed value; -1 when the text
// is refused, which is also the value of 255.255.255.255.
std::int32_t ParseDottedQuad(std::string_view text);

// A parsed value as a.b.c.d in plain decimal: what the probe is given for a
// text, whatever its spelling ("1..2.3" is 1.0.2.3).
std::string FormatDottedQuad(std::int32_t value);

}  // namespace quorv
