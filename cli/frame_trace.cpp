/*
 * Formats trace lines for stderr. Frames appear as their payload bytes in lowercase hex, telnet
 * commands and device settings as the text given. Each line is headed by the port and the
 * milliseconds since the run began.
 */
#include "cli/frame_trace.h"

#include <cstdio>

namespace quorv::cli {

std::string FormatTraceLine(const std::string& port, const FrameTrace& frame, std::uint32_t startMs,
                            std::uint32_t speed) {
  char head[64];
  // The elapsed time is an unsigned 32-bit difference, so it stays correct across a wrap of the
  // tick counter.
  std::snprintf(head, sizeof head, " +%u ms %u %s", static_cast<unsigned>(frame.tickMs - startMs),
                static_cast<unsigned>(speed),
                frame.direction == FrameDirection::kSent ? "->" : "<-");
  std::string line = "trace: " + port + head;
  // Each byte takes three characters, a space and two hex digits: 0x64 becomes " 64".
  line.reserve(line.size() + frame.payload.size() * 3);
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::uint8_t byte : frame.payload) {
    line += ' ';
    line += kHex[byte >> 4];
    line += kHex[byte & 0x0F];
  }
  // Only a failed frame gets the status code and its name after the bytes.
  if (frame.status != kOk) {
    line +=
        " failed: " + std::to_string(frame.status) + " " + std::string(StatusName(frame.status));
  }
  return line;
}

std::string FormatTelnetTraceLine(const std::string& port, bool sent, const std::string& text,
                                  std::uint32_t tickMs, std::uint32_t startMs) {
  return "trace: " + port + " +" + std::to_string(tickMs - startMs) + " ms telnet " +
         (sent ? "-> " : "<- ") + text;
}

std::string FormatDeviceTraceLine(const std::string& port, const std::string& text,
                                  std::uint32_t tickMs, std::uint32_t startMs) {
  return "trace: " + port + " +" + std::to_string(tickMs - startMs) + " ms device " + text;
}

}  // namespace quorv::cli
