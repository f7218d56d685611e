/*
 * Turns raw text into text a terminal can show, formats addresses and parses numbers the user
 * gives. Printable walks the bytes: printable ASCII passes, a lead byte above 0x7F asks
 * PrintableUtf8Length for a whole printable character, and anything else is escaped one byte at a
 * time. PrintableLines runs Printable on each line on its own so that the newlines survive.
 */
#include "cli/text_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace quorv::cli {

namespace {

void AppendEscaped(std::string& shown, unsigned char byte) {
  char escaped[8];
  // Uppercase, two digits: byte 0x1B becomes "\x1B", four characters plus the terminator, within
  // the buffer.
  std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
  shown += escaped;
}

// The length of the well-formed UTF-8 sequence at the start of `text` that
// is a printable character (not a C1 control), or 0.
std::size_t PrintableUtf8Length(std::string_view text) {
  // Printable always passes a non-empty view, so text[0] exists.
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // Indexed by length: the smallest code each length may carry, so overlong forms such as E0 80 80
  // (code 0, below 0x800) are refused.
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  // The C1 controls U+0080..U+009F are escaped: C2 85 decodes to 0x85 and gives 0, while C3 A9
  // decodes to 0xE9 and gives 2.
  return code < 0xA0 ? 0 : length;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += text[i++];
    } else if (const std::size_t length = byte < 0x80 ? 0 : PrintableUtf8Length(text.substr(i));
               length != 0) {
      shown += text.substr(i, length);
      i += length;
    } else {
      AppendEscaped(shown, byte);
      ++i;
    }
  }
  return shown;
}

std::string PrintableLines(std::string_view text) {
  std::string shown;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    // A last line without a newline is converted as it stands; a trailing newline ends the loop
    // with nothing left, so "a\n" gives "a\n".
    if (end == std::string_view::npos) return shown + Printable(text.substr(start));
    shown += Printable(text.substr(start, end - start)) + "\n";
    start = end + 1;
  }
  return shown;
}

std::string HexAddress(std::uint64_t address) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(address));
  return text;
}

bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t& value) {
  // strtoull would skip leading space and accept a sign, negating the value, so those are refused
  // first.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
  // ERANGE catches values beyond unsigned long long, and the end checks refuse trailing
  // characters, so "0x" alone (read as decimal "0") fails; `value` is left as it was on failure.
  if (errno != 0 || end == text.c_str() || *end != '\0' || parsed > max) return false;
  value = parsed;
  return true;
}

}  // namespace quorv::cli
