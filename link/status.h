// Result codes shared by every layer: 0 is success, negative values are failures.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorv {

using StatusCode = std::int32_t;

inline constexpr StatusCode kOk = 0;

// Serial port and frames.
inline constexpr StatusCode kPortOpenFailed = -1001;    // cannot open or configure; speed refused
inline constexpr StatusCode kPortTimeout = -1002;       // no byte within the time limit
inline constexpr StatusCode kPortFailed = -1003;        // device gone or error state not clearable
inline constexpr StatusCode kFrameBadEscape = -1004;    // DLE followed by a byte other than DLE/ETX
inline constexpr StatusCode kFrameBadChecksum = -1005;  // XOR checksum differs
inline constexpr StatusCode kFrameOverflow = -1006;     // more data bytes than the buffer holds
inline constexpr StatusCode kPortWriteFailed = -1007;   // write failed or was short

// Link.
inline constexpr StatusCode kLinkNoReply = -3001;         // three attempts without a valid reply
inline constexpr StatusCode kLinkRequestTooLong = -3002;  // request over 1498 bytes; nothing sent
inline constexpr StatusCode kLinkNotOpen = -3003;         // no open link; nothing sent
inline constexpr StatusCode kLinkReplyTooLong = -3004;    // reply larger than the caller's buffer
inline constexpr StatusCode kLinkSpeedSwitchFailed = -3005;  // loader's speed refused or silent

// Images and loader commands.
inline constexpr StatusCode kImageBad = -4003;        // image missing, unreadable or a bad record
inline constexpr StatusCode kLoaderBusy = -4004;      // loader answered the state query with 'r'
inline constexpr StatusCode kLoaderBadReply = -4005;  // wrong reply length or echo
inline constexpr StatusCode kEraseFailed = -4006;     // loader reported a non-zero erase status
inline constexpr StatusCode kProgramFailed = -4007;   // loader reported a non-zero program status
inline constexpr StatusCode kSetupVerifyFailed = -4008;  // setup block read back differs
inline constexpr StatusCode kStopped = -4009;            // stopped on request at a safe point

// Short identifier of a code, such as "port-timeout"; "unknown-status" for other values.
std::string_view StatusName(StatusCode code);
// One-line English meaning of a code, for the command-line tool and logs.
std::string_view StatusMeaning(StatusCode code);

}  // namespace quorv
