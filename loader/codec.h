// Cursor codecs for requests and replies: each returns the position just past
// what it wrote or read. Every multi-byte field on the wire is big-endian.
#pragma once

#include <cstdint>

namespace quorv {

inline std::uint8_t* PutU8(std::uint8_t* p, std::uint8_t v) {
  *p = v;
  return p + 1;
}
inline std::uint8_t* PutU16BE(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
  return p + 2;
}
inline std::uint8_t* PutU32BE(std::uint8_t* p, std::uint32_t v) {
  p = PutU16BE(p, static_cast<std::uint16_t>(v >> 16));
  return PutU16BE(p, static_cast<std::uint16_t>(v));
}
inline const std::uint8_t* GetU8(const std::uint8_t* p, std::uint8_t& v) {
  v = *p;
  return p + 1;
}
inline const std::uint8_t* GetU16BE(const std::uint8_t* p, std::uint16_t& v) {
  v = static_cast<std::uint16_t>((p[0] << 8) | p[1]);
  return p + 2;
}
inline const std::uint8_t* GetU32BE(const std::uint8_t* p, std::uint32_t& v) {
  v = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  return p + 4;
}

}  // namespace quorv
