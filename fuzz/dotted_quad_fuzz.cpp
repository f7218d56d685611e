// ParseDottedQuad against a parser written the other way round (split on
// the dots first), and a round trip of every accepted address.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "netsetup/dotted_quad.h"

namespace {

using quorv::fuzz::Check;

// Reference parser: split on every '.', require exactly four parts, each of at most three decimal
// digits and at most 255, and pack them first part highest; -1 otherwise. An empty part passes as
// 0, so "1..2.3" gives 0x01000203.
std::int32_t SplitFirst(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    // Without a further dot the part runs to the end of the text.
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 4) return -1;
  std::uint32_t value = 0;
  for (std::string_view part : parts) {
    // Three digits at most keep `number` at 999 or below before the 255 check.
    if (part.size() > 3) return -1;
    unsigned number = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return -1;
      number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number > 255) return -1;
    value = value << 8 | number;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy puts any read past the input outside the allocation.
  auto owned = std::make_unique<char[]>(size);
  std::copy_n(data, size, owned.get());
  const std::string_view text(owned.get(), size);

  const std::int32_t value = quorv::ParseDottedQuad(text);
  Check(value == SplitFirst(text), "differs from the split-first parser");
  if (value != -1) {
    const auto v = static_cast<std::uint32_t>(value);
    const std::string again = std::to_string(v >> 24) + "." + std::to_string(v >> 16 & 0xFF) + "." +
                              std::to_string(v >> 8 & 0xFF) + "." + std::to_string(v & 0xFF);
    Check(quorv::ParseDottedQuad(again) == value, "accepted address does not survive a round trip");
  }
  return 0;
}
