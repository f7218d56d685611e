// The loader protocol as the simulated probe speaks it: command codes and
// byte order written down here on their own, not taken from the host's
// headers, so that a wrong code or byte order on the host fails against the
// simulator instead of being mirrored by it.
#pragma once

#include <cstdint>

namespace quorv::simwire {

// Start-up commands of the link, answered before the loader's own.
inline constexpr std::uint8_t kPing = 0x01;
inline constexpr std::uint8_t kSetSpeed = 0x03;

// The loader's commands: the first byte of each request, echoed as the
// first byte of its reply.
inline constexpr std::uint8_t kIdentify = 100;  // 'd'
inline constexpr std::uint8_t kReadMemory = 101;
inline constexpr std::uint8_t kEraseSector = 103;
inline constexpr std::uint8_t kProgramMemory = 104;  // 'h'
inline constexpr std::uint8_t kSetIsp = 105;
inline constexpr std::uint8_t kReadEpldType = 106;
inline constexpr std::uint8_t kReadFuseRow = 107;
inline constexpr std::uint8_t kProgramFuseRow = 108;
inline constexpr std::uint8_t kReadUes = 109;
inline constexpr std::uint8_t kProgramUes = 110;
inline constexpr std::uint8_t kEraseEpld = 112;
inline constexpr std::uint8_t kStartFirmware = 113;
inline constexpr std::uint8_t kQueryState = 114;  // 'r' in the reply: busy

// Every field of more than one byte is big-endian, in requests and replies.
inline std::uint16_t Read16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] * 0x100u + p[1]);
}
inline std::uint32_t Read32(const std::uint8_t* p) {
  return Read16(p) * 0x10000u + Read16(p + 2);
}
inline void Write16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v / 0x100u);
  p[1] = static_cast<std::uint8_t>(v % 0x100u);
}
inline void Write32(std::uint8_t* p, std::uint32_t v) {
  Write16(p, static_cast<std::uint16_t>(v / 0x10000u));
  Write16(p + 2, static_cast<std::uint16_t>(v % 0x10000u));
}

}  // namespace quorv::simwire
