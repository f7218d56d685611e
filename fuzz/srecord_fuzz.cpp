// ParseSRecord on arbitrary lines: it must never read outside the line, and
// what it accepts must be a record that encodes back to the same line.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "firmware/srecord.h"
#include "fuzz/fuzz_support.h"

namespace {

using quorv::fuzz::Check;

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size heap copy, so that a read past the end is caught.
  auto owned = std::make_unique<char[]>(size);
  std::copy_n(data, size, owned.get());
  const std::string_view line(owned.get(), size);

  std::uint32_t address = 0;
  quorv::RecordBuffer bytes;
  const int r = quorv::ParseSRecord(line, address, bytes);
  Check(r >= -1 && r <= 252, "result outside -1..252");

  // Case does not matter.
  std::string upper(line);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  });
  std::uint32_t upperAddress = 0;
  quorv::RecordBuffer upperBytes;
  const int ru = quorv::ParseSRecord(upper, upperAddress, upperBytes);
  Check(ru == r, "upper-cased line gives another result");
  if (r <= 0) return 0;
  Check(upperAddress == address && std::equal(bytes.begin(), bytes.begin() + r, upperBytes.begin()),
        "upper-cased line gives other contents");

  // A data record: rebuild it from what was decoded; it must be the line
  // from its 'S' on, in upper case.
  const std::size_t p = upper.find('S');
  Check(p != std::string::npos, "data record without an 'S'");
  const char type = upper[p + 1];
  const int addressBytes = type - '0' + 1;
  Check(addressBytes >= 2 && addressBytes <= 4, "data record of another type");
  const unsigned count = static_cast<unsigned>(addressBytes + r + 1);
  std::string rebuilt = std::string("S") + type + Hex(count, 2) + Hex(address, 2 * addressBytes);
  unsigned sum = count;
  for (int i = 0; i < addressBytes; ++i) sum += (address >> (8 * i)) & 0xFF;
  for (int i = 0; i < r; ++i) {
    rebuilt += Hex(bytes[static_cast<std::size_t>(i)], 2);
    sum += bytes[static_cast<std::size_t>(i)];
  }
  rebuilt += Hex(~sum & 0xFF, 2);
  // The classic digit table lets ':' to '@' stand for 0; those lines do not
  // rebuild character for character, but their length must.
  const std::string tail = upper.substr(p, upper.size() - p - 1);
  const bool classicDigits = tail.find_first_of(":;<=>?@") != std::string::npos;
  Check(tail.size() == rebuilt.size(), "accepted record has the wrong length");
  Check(classicDigits || tail == rebuilt, "accepted record does not encode back to the line");
  return 0;
}
