// The simulated EPLD: 134 fuse rows of 240 '0'/'1' characters and a 120-bit
// user electronic signature (UES). A bulk erase sets every fuse to '1';
// programming can only turn a '1' into a '0', so a row written over an
// unerased one reads back wrong, as on the real part.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorv {

inline constexpr std::size_t kSimFuseRows = 134;
inline constexpr std::size_t kSimFuseRowChars = 240;
inline constexpr std::size_t kSimUesChars = 120;
inline constexpr std::uint8_t kSimIspLsiType = 19;

struct SimEpld {
  SimEpld() { Erase(); }

  void Erase();
  // AND-s the text into the row; false when the row number or the text is invalid.
  bool ProgramRow(std::size_t row, std::string_view text);
  bool ProgramUes(std::string_view text);
  // True while the UES was never programmed since the last erase.
  bool UesErased() const;

  bool isp = false;  // in-system programming mode
  std::array<std::string, kSimFuseRows> rows;
  std::string ues;

  bool operator==(const SimEpld&) const = default;
};

// A text of '0'/'1' characters of the exact length, nothing else.
bool IsBitText(std::string_view text, std::size_t length);

// The UES bit text back to characters: each group of 8 bits, most significant first.
std::string BitTextToChars(std::string_view bits);

}  // namespace quorv
