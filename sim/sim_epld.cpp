/*
 * Keeps the simulated EPLD's fuse rows and UES as strings of '0' and '1': erasing sets every fuse
 * to '1', and programming can only clear fuses.
 */
#include "sim/sim_epld.h"

#include <algorithm>

namespace quorv {

bool IsBitText(std::string_view text, std::size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return c == '0' || c == '1'; });
}

std::string BitTextToChars(std::string_view bits) {
  std::string chars;
  // Eight characters make one byte, most significant bit first: "01000001" gives 'A', and a tail
  // shorter than eight, such as "101", is dropped.
  for (std::size_t i = 0; i + 8 <= bits.size(); i += 8) {
    unsigned value = 0;
    for (std::size_t b = 0; b < 8; ++b) value = (value << 1) | (bits[i + b] == '1' ? 1u : 0u);
    chars.push_back(static_cast<char>(value));
  }
  return chars;
}

void SimEpld::Erase() {
  for (std::string& row : rows) row.assign(kSimFuseRowChars, '1');
  ues.assign(kSimUesChars, '1');
}

namespace {

// A fuse can only go from '1' (erased) to '0'.
void AndInto(std::string& fuses, std::string_view text) {
  for (std::size_t i = 0; i < fuses.size(); ++i) {
    if (text[i] == '0') fuses[i] = '0';
  }
}

}  // namespace

bool SimEpld::ProgramRow(std::size_t row, std::string_view text) {
  // The length check here also keeps AndInto from reading past the end of the text; bad input
  // leaves the row unchanged.
  if (row >= kSimFuseRows || !IsBitText(text, kSimFuseRowChars)) return false;
  AndInto(rows[row], text);
  return true;
}

bool SimEpld::ProgramUes(std::string_view text) {
  if (!IsBitText(text, kSimUesChars)) return false;
  AndInto(ues, text);
  return true;
}

bool SimEpld::UesErased() const {
  return std::all_of(ues.begin(), ues.end(), [](char c) { return c == '1'; });
}

}  // namespace quorv
