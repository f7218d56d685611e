// Holds a reply back until whoever drives the simulator lets it go: a test
// that must act while the host is in a given phase (waiting for the speed
// reply, for the first erase, for a fuse row) waits for the hold instead of
// for a time. A hold fires once, when the loader has handled the input that
// makes its event's count reach N, after the state is saved and before any
// reply to that input goes out; the simulator then writes "EVENT:N" into the
// hold file and reads nothing and sends nothing until the file is removed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/sim_loader.h"

namespace quorv {

struct ReplyHold {
  enum class Event {
    kInput,    // bytes received, at any speed (the first ones are a speed probe's sync pair)
    kPing,     // ping frames answered
    kSpeed,    // speed requests answered
    kGarbled,  // bytes that arrived at another speed than the loader listens at
    kCommand,  // loader commands, of any code
    kCode,     // loader commands with the first byte `code`
  };
  Event event = Event::kCommand;
  std::uint8_t code = 0;
  std::uint32_t nth = 1;
  bool fired = false;
  std::string text;  // the spec as given, written into the hold file

  // How many events of this hold's kind the counters show.
  std::uint32_t Count(const SimCounters& counters) const;
};

// "EVENT" or "EVENT:N": EVENT is input, ping, speed, garbled, command (any loader
// command), a command's name (identify, read, erase, program, isp,
// epld-type, read-row, program-row, read-ues, program-ues, erase-epld,
// start, query) or its decimal code. Nothing when the text is not such.
std::optional<ReplyHold> ParseReplyHold(const std::string& text);

}  // namespace quorv
