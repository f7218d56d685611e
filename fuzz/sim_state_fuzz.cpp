// The simulator's state-file reader on arbitrary text: it must never crash,
// must leave the state untouched when it refuses the text, and a state it
// accepts must come back unchanged through its own file format, with only
// the sector bytes, 134 fuse rows and a valid serial number in it.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "sim/sim_state.h"

using quorv::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  quorv::SimState state;
  state.serialNumber = "SENTINEL";
  const quorv::SimState before = state;
  const std::string error = quorv::SimStateFromJson(text, state);
  if (!error.empty()) {
    Check(state == before, "a refused state file changed the state");
    return 0;
  }
  Check(quorv::IsValidSimSerial(state.serialNumber), "accepted a serial number of another length");
  for (const std::string& row : state.epld.rows) {
    Check(row.size() == quorv::kSimFuseRowChars, "accepted a fuse row of another length");
  }

  quorv::SimState again;
  Check(quorv::SimStateFromJson(quorv::SimStateToJson(state), again).empty(),
        "its own state file is refused");
  Check(again == state, "the state changed through its own state file");
  return 0;
}
