/*
 * Turns hold specs into ReplyHold values and reads the counter a hold watches. ParseReplyHold
 * splits off an optional ":N", maps the fixed event names to their kinds, and otherwise treats the
 * name as a command from the table below or as a decimal command code; Count then picks the
 * matching counter, or the per-code entry for a command hold.
 */
#include "sim/reply_hold.h"

#include <cstdlib>
#include <utility>

#include "sim/sim_protocol.h"

namespace quorv {
namespace {

constexpr std::pair<const char*, std::uint8_t> kCommandNames[] = {
    {"identify", simwire::kIdentify},    {"read", simwire::kReadMemory},
    {"erase", simwire::kEraseSector},    {"program", simwire::kProgramMemory},
    {"isp", simwire::kSetIsp},           {"epld-type", simwire::kReadEpldType},
    {"read-row", simwire::kReadFuseRow}, {"program-row", simwire::kProgramFuseRow},
    {"read-ues", simwire::kReadUes},     {"program-ues", simwire::kProgramUes},
    {"erase-epld", simwire::kEraseEpld}, {"start", simwire::kStartFirmware},
    {"query", simwire::kQueryState},
};

// Accepts only decimal digits, at most nine of them, so the value always fits in 32 bits before
// the max check; "", "0x10", "+5" and "-1" all give nothing.
std::optional<std::uint32_t> Number(const std::string& text, std::uint32_t max) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const auto value = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
  if (value > max) return std::nullopt;
  return value;
}

}  // namespace

std::uint32_t ReplyHold::Count(const SimCounters& counters) const {
  switch (event) {
    case Event::kInput:
      return counters.bytesReceived;
    case Event::kPing:
      return counters.pings;
    case Event::kSpeed:
      return counters.speedRequests;
    case Event::kGarbled:
      return counters.garbledBytes;
    case Event::kCommand:
      return counters.commands;
    case Event::kCode:
      return counters.commandsByCode[code];
  }
  // Reached only when event holds a value outside the listed enumerators.
  return 0;
}

std::optional<ReplyHold> ParseReplyHold(const std::string& text) {
  ReplyHold hold;
  hold.text = text;
  std::string name = text;
  if (const auto colon = text.find(':'); colon != std::string::npos) {
    name = text.substr(0, colon);
    // A count of 0 is refused, so "ping:0" gives nothing; without a colon, nth keeps its default
    // of 1.
    const auto nth = Number(text.substr(colon + 1), 999999999);
    if (!nth || *nth == 0) return std::nullopt;
    hold.nth = *nth;
  }
  if (name == "input") {
    hold.event = ReplyHold::Event::kInput;
  } else if (name == "ping") {
    hold.event = ReplyHold::Event::kPing;
  } else if (name == "speed") {
    hold.event = ReplyHold::Event::kSpeed;
  } else if (name == "garbled") {
    hold.event = ReplyHold::Event::kGarbled;
  } else if (name == "command") {
    hold.event = ReplyHold::Event::kCommand;
  } else {
    hold.event = ReplyHold::Event::kCode;
    bool known = false;
    for (const auto& [commandName, code] : kCommandNames) {
      if (name == commandName) {
        hold.code = code;
        known = true;
      }
    }
    // A name not in the table is read as a code from 0 to 255: "42" holds command code 42, while
    // "300" or "erasee" give nothing.
    if (!known) {
      const auto code = Number(name, 255);
      if (!code) return std::nullopt;
      hold.code = static_cast<std::uint8_t>(*code);
    }
  }
  return hold;
}

}  // namespace quorv
