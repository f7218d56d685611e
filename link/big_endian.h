// Multi-byte numbers on the wire: every one of the loader, the link start-up
// and the serial-port protocol of network ports is big-endian.
#pragma once

#include <cstdint>

namespace quorv {

inline std::uint16_t ReadU16BE(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((std::uint16_t{p[0]} << 8) | p[1]);
}
inline std::uint32_t ReadU32BE(const std::uint8_t* p) {
  return (std::uint32_t{ReadU16BE(p)} << 16) | ReadU16BE(p + 2);
}
inline void WriteU16BE(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void WriteU32BE(std::uint8_t* p, std::uint32_t v) {
  WriteU16BE(p, static_cast<std::uint16_t>(v >> 16));
  WriteU16BE(p + 2, static_cast<std::uint16_t>(v));
}

}  // namespace quorv
