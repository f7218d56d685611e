// --trace: every frame on the line as one stderr line.
#pragma once

#include <cstdint>
#include <string>

#include "link/loader_link.h"

namespace quorv::cli {

// "trace: /dev/pts/3 +1234 ms 115200 -> 12 01 64" for a frame sent at
// 115200 bit/s, "<-" for one received, and "<- failed: -1002 port-timeout"
// for a receive that failed. The line speed shows which speed a start-up
// frame was tried at. The payload is shown decoded, header included;
// `startMs` is the tick at which the port's run began.
std::string FormatTraceLine(const std::string& port, const FrameTrace& frame, std::uint32_t startMs,
                            std::uint32_t speed);

// "trace: rfc2217://host:2001 +12 ms telnet -> WILL COM-PORT": one telnet
// command exchanged with a serial server, sent (->) or received (<-).
std::string FormatTelnetTraceLine(const std::string& port, bool sent, const std::string& text,
                                  std::uint32_t tickMs, std::uint32_t startMs);

// One line of what opening the device set beyond the line format:
// "trace: PORT +T ms device low-latency flag set, latency timer 16 ms -> 1 ms".
std::string FormatDeviceTraceLine(const std::string& port, const std::string& text,
                                  std::uint32_t tickMs, std::uint32_t startMs);

}  // namespace quorv::cli
