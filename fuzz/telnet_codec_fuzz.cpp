// The telnet codec on a server's stream: the first byte chooses where the
// stream is cut in two reads, the rest is what the server sent. The cut must
// not change the result, the data never grows, subnegotiations stay bounded,
// every answer is one three-byte negotiation, and escaped data decodes back
// to itself.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "link/telnet_codec.h"

namespace {

using quorv::fuzz::Check;
namespace telnet = quorv::telnet;

struct Decoded {
  std::vector<std::uint8_t> data;
  std::vector<telnet::Command> commands;
};

Decoded Decode(const std::uint8_t* bytes, std::size_t size, std::size_t cut) {
  telnet::Decoder decoder;
  Decoded out;
  decoder.Feed(bytes, cut, out.data, out.commands);
  decoder.Feed(bytes + cut, size - cut, out.data, out.commands);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t* stream = data + 1;
  const std::size_t length = size - 1;
  const std::size_t cut = length == 0 ? 0 : data[0] % (length + 1);

  const Decoded whole = Decode(stream, length, length);
  const Decoded split = Decode(stream, length, cut);
  Check(whole.data == split.data, "data differs when the stream is cut");
  Check(whole.commands.size() == split.commands.size(), "commands differ when the stream is cut");
  Check(whole.data.size() <= length, "more data out than bytes in");

  telnet::Negotiator negotiator;
  negotiator.Opening();
  for (std::size_t i = 0; i < whole.commands.size(); ++i) {
    const telnet::Command& command = whole.commands[i];
    Check(command.payload == split.commands[i].payload, "payload differs when the stream is cut");
    Check(command.payload.size() <= telnet::kMaxSubnegotiation, "subnegotiation unbounded");
    Check(!telnet::Describe(command).empty(), "a command without a description");
    if (const auto answer = telnet::AsComPortAnswer(command)) {
      telnet::BaudrateValue(answer->value);
    }
    const std::vector<std::uint8_t> reply = negotiator.Answer(command);
    Check(reply.empty() ||
              (reply.size() == 3 && reply[0] == telnet::kIac && reply[2] == command.option),
          "an answer that is not one negotiation of the same option");
  }

  std::vector<std::uint8_t> escaped;
  telnet::AppendEscaped(stream, length, escaped);
  const Decoded back = Decode(escaped.data(), escaped.size(), escaped.size());
  Check(back.commands.empty(), "escaped data decoded as a command");
  Check(back.data == std::vector<std::uint8_t>(stream, stream + length),
        "escaped data does not decode to itself");
  return 0;
}
