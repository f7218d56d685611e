// Dotted-quad address texts.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorv {

// a.b.c.d to a*2^24 + b*2^16 + c*2^8 + d as a signed value; -1 when the text
// is refused, which is also the value of 255.255.255.255.
std::int32_t ParseDottedQuad(std::string_view text);

}  // namespace quorv
