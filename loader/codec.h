// Cursor codecs for requests and replies: each returns the position just past
// what it wrote or read. Every multi-byte field on the wire is big-endian.
#pragma once

#include <cstdint>

#include "link/big_endian.h"

namespace quorv {

inline std::uint8_t* PutU8(std::uint8_t* p, std::uint8_t v) {
  *p = v;
  return p + 1;
}
inline std::uint8_t* PutU16BE(std::uint8_t* p, std::uint16_t v) {
  WriteU16BE(p, v);
  return p + 2;
}
inline std::uint8_t* PutU32BE(std::uint8_t* p, std::uint32_t v) {
  WriteU32BE(p, v);
  return p + 4;
}
inline const std::uint8_t* GetU8(const std::uint8_t* p, std::uint8_t& v) {
  v = *p;
  return p + 1;
}
inline const std::uint8_t* GetU16BE(const std::uint8_t* p, std::uint16_t& v) {
  v = ReadU16BE(p);
  return p + 2;
}
inline const std::uint8_t* GetU32BE(const std::uint8_t* p, std::uint32_t& v) {
  v = ReadU32BE(p);
  return p + 4;
}

}  // namespace quorv
