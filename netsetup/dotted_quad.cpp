/*
 * Converts between dotted-quad text and a signed 32-bit value holding one part per byte, with the
 * first part in the highest byte.
 */
#include "netsetup/dotted_quad.h"

#include <cstddef>

namespace quorv {

std::int32_t ParseDottedQuad(std::string_view text) {
  constexpr std::int32_t kRefused = -1;
  std::uint32_t value = 0;
  int parts = 0;
  std::size_t pos = 0;
  for (;;) {
    // A part is at most three digits; an empty part counts as 0.
    unsigned number = 0;
    int digits = 0;
    // A fourth digit in a part is refused before the value is checked, so 1234 fails here.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (++digits > 3) return kRefused;
      number = number * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    if (number > 255) return kRefused;
    value = (value << 8) | number;
    ++parts;

    if (pos == text.size()) break;
    // A fifth part is refused, and so is any character other than a digit or a dot. A trailing dot
    // leaves an empty last part, so 1.2.3. reads as 1.2.3.0.
    if (text[pos] != '.' || parts == 4) return kRefused;
    ++pos;
  }
  // Fewer than four parts, as in 1.2.3, are refused.
  if (parts != 4) return kRefused;
  // Addresses from 128.0.0.0 up come out negative; 255.255.255.255 is -1.
  return static_cast<std::int32_t>(value);
}

std::string FormatDottedQuad(std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!text.empty()) text += '.';
    text += std::to_string((bits >> shift) & 0xFFu);
  }
  return text;
}

}  // namespace quorv
