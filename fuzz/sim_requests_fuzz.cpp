// The simulated loader on arbitrary host bytes: it must survive anything,
// answer every command frame it serves with exactly one well-formed reply
// that echoes the command (the idle state query answers 0), and keep a state
// that its own state file can carry unchanged.
//
// Input: a fault byte (bit 0 noise, bit 1 corrupted replies, bit 2 dropped
// replies, bit 3 wrong lengths, bit 4 close the line after the next byte's
// count of commands, bit 5 16-byte identify, bit 6 busy state queries, bit 7
// check the state file round trip at the end, if commands changed the state),
// then pieces: a control byte (bits 0-1: 0 raw bytes, 1 a command request
// framed with its header, 2 a start-up frame, 3 raw bytes at another line
// speed), a length byte, bytes.
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "link/frame_codec.h"
#include "link/link_startup.h"
#include "link/loader_link.h"
#include "loader/commands.h"
#include "sim/sim_loader.h"
#include "sim/sim_state.h"

namespace {

using quorv::fuzz::Check;

// The frames in one reply's bytes, noise skipped.
struct Decoded {
  std::vector<std::vector<std::uint8_t>> frames;
  int bad = 0;
};

Decoded DecodeAll(std::span<const std::uint8_t> bytes) {
  Decoded d;
  std::vector<std::uint8_t> buffer(quorv::kFrameBufferSize);
  quorv::FrameDecoder decoder(buffer.data(), buffer.size());
  for (std::uint8_t b : bytes) {
    switch (decoder.Feed(b)) {
      case quorv::FrameDecoder::Result::kNeedMore:
        break;
      case quorv::FrameDecoder::Result::kFrame:
        d.frames.emplace_back(decoder.data(), decoder.data() + decoder.size());
        break;
      default:
        ++d.bad;
    }
  }
  Check(decoder.Hunting(), "a reply ends in the middle of a frame");
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorv::fuzz::InputReader in(data, size);
  const std::uint8_t faults = in.Byte();
  quorv::SimConfig config;
  config.listenSpeed = 115200;
  quorv::SimFaults& f = config.faults;
  if (faults & 0x01) f.noiseBytes = 3;
  if (faults & 0x02) f.corruptReplyRate = 0.3;
  if (faults & 0x04) f.dropReplyRate = 0.2;
  if (faults & 0x08) f.wrongLengthRate = 0.2;
  if (faults & 0x10) f.closeAfter = in.Byte();
  if (faults & 0x20) f.identify16 = true;
  if (faults & 0x40) f.queryBusy = -1;
  const bool exactReplies = (faults & 0x0E) == 0;
  // A fresh state for every input, but not a fresh megabyte of flash: the
  // same buffers go round, filled from the pristine state by copying. A new
  // allocation per input costs more than the whole simulation.
  static const quorv::SimState pristine;
  static quorv::SimState spare;
  spare = pristine;
  quorv::SimLoader loader(config, std::move(spare));
  struct GiveBack {
    quorv::SimLoader& loader;
    ~GiveBack() { spare = std::move(loader.state()); }
  } giveBack{loader};

  // True while the loader's receiver is known to be hunting for a frame
  // start: only raw bytes at the listen speed can leave it inside a frame.
  bool receiverHunting = true;
  while (!in.Empty()) {
    const std::uint8_t control = in.Byte();
    std::vector<std::uint8_t> bytes = in.Bytes(in.Byte());
    std::uint32_t speed = loader.ListenSpeed();
    std::vector<std::uint8_t> request;
    bool command = false;
    switch (control & 3) {
      case 0:
        break;
      case 1: {
        // A command request as the host frames it: flag, sequence, length.
        request = bytes;
        std::vector<std::uint8_t> payload{
            static_cast<std::uint8_t>((control & 0xC0) | 0x10 | ((bytes.size() >> 8) & 7)),
            static_cast<std::uint8_t>(bytes.size())};
        payload.insert(payload.end(), bytes.begin(), bytes.end());
        command = true;
        bytes = quorv::EncodeFrame(payload);
        break;
      }
      case 2: {
        std::vector<std::uint8_t> payload{0x00, static_cast<std::uint8_t>(bytes.size())};
        payload.insert(payload.end(), bytes.begin(), bytes.end());
        bytes = quorv::EncodeFrame(payload);
        break;
      }
      case 3:
        speed = quorv::LINK_SPEEDS[control >> 2 & 3];
        break;
    }
    const bool heard = speed == loader.ListenSpeed();
    const std::uint32_t commandsBefore = loader.counters().commands;
    const bool closedBefore = loader.LineClosed();
    const bool huntingBefore = receiverHunting;
    const std::vector<quorv::SimOutput> out = loader.Receive(bytes, speed);
    if (!bytes.empty() && !closedBefore) {
      // A whole well-formed frame leaves the receiver hunting whatever state
      // it met it in (its stuffed bytes never start another); so do garbled bytes.
      const bool raw = (control & 3) == 0 || (control & 3) == 3;
      receiverHunting = !(raw && heard);
    }
    if (closedBefore) Check(out.empty(), "a closed line still answers");

    for (const quorv::SimOutput& o : out) {
      const Decoded d = DecodeAll(o.bytes);
      if (!exactReplies) continue;
      Check(d.bad == 0 && d.frames.size() == 1, "a reply is not exactly one good frame");
      const auto& frame = d.frames[0];
      Check(frame.size() >= 2, "a reply frame without a header");
      const std::size_t length = static_cast<std::size_t>((frame[0] & 7) << 8 | frame[1]);
      Check(length + 2 == frame.size(), "a reply whose length field is wrong");
    }
    // A command frame that reached a hunting receiver is served: exactly one
    // reply, echoing the command code, with the request's sequence bits.
    if (command && exactReplies && huntingBefore && heard && !closedBefore &&
        request.size() <= quorv::kMaxRequestBytes) {
      Check(loader.counters().commands == commandsBefore + 1, "a command frame not served");
      Check(out.size() == 1, "a served command without exactly one reply");
      const Decoded reply = DecodeAll(out[0].bytes);
      const auto& frame = reply.frames.at(0);
      Check(frame.size() >= 3, "a command reply without data");
      // The state query is the one command whose idle answer is 0, not its code.
      const bool echoes = request.empty() || frame[2] == request[0] ||
                          (request[0] == quorv::CMD_QUERY_STATE && frame[2] == 0x00);
      Check(echoes, "a reply that does not echo its command");
      Check((frame[0] & 0xC0) == (control & 0xC0), "a reply with another sequence number");
    }
  }

  // Only a state that commands changed is worth the trip through its file.
  if ((faults & 0x80) && loader.StateVersion() != 0) {
    static quorv::SimState restored;
    const std::string error =
        quorv::SimStateFromJson(quorv::SimStateToJson(loader.state()), restored);
    Check(error.empty(), "the simulator cannot read its own state");
    Check(restored == loader.state(), "the state changes through its file");
  }
  return 0;
}
