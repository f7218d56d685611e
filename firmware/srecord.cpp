#include "firmware/srecord.h"

// SSE2 is part of every x86-64 processor; elsewhere the table alone decodes.
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUORV_SREC_SSE2 1
#endif

namespace quorv {
namespace {

// Set in the value of every character that is not a digit. Decoding ORs the
// values of a whole record together and tests this bit once at the end, so
// that the loop over the digits has no branch.
constexpr std::uint8_t kNotHex = 0x10;

// Digit values by character code. The range '0'..'F' follows the classic
// table: ':' through '@' count as 0. Lower case counts like upper case
// (the line is read as if upper-cased). Everything else is not a digit.
constexpr std::array<std::uint8_t, 256> MakeDigitTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kNotHex;
  for (std::size_t c = '0'; c <= 'F'; ++c) table[c] = 0;
  for (std::size_t c = '0'; c <= '9'; ++c) table[c] = static_cast<std::uint8_t>(c - '0');
  for (std::size_t c = 'A'; c <= 'F'; ++c) {
    table[c] = static_cast<std::uint8_t>(c - 'A' + 10);
    table[c - 'A' + 'a'] = static_cast<std::uint8_t>(c - 'A' + 10);
  }
  return table;
}
constexpr auto kDigitValue = MakeDigitTable();

bool IsDigit(char c) {
  return (kDigitValue[static_cast<unsigned char>(c)] & kNotHex) == 0;
}

// The byte at `pos`, `pos + 1`; -1 when either character is not a digit.
// The caller guarantees both positions lie inside the line.
int HexPairToByte(std::string_view line, std::size_t pos) {
  if (!IsDigit(line[pos]) || !IsDigit(line[pos + 1])) return -1;
  return kDigitValue[static_cast<unsigned char>(line[pos])] * 16 +
         kDigitValue[static_cast<unsigned char>(line[pos + 1])];
}

// The byte that two characters give, by the characters' codes read as one
// little-endian 16-bit number, with kPairNotHex set when either is no digit:
// one look-up per byte instead of two. 128 KiB, made before main() as a
// namespace-scope constant (too many steps for every compiler to make it at
// compile time), so that no record pays for asking whether it has been made.
constexpr std::uint16_t kPairNotHex = 0x100;

constexpr std::array<std::uint16_t, 0x10000> MakePairTable() {
  std::array<std::uint16_t, 0x10000> t{};
  for (unsigned first = 0; first < 256; ++first) {
    for (unsigned second = 0; second < 256; ++second) {
      const unsigned high = kDigitValue[first];
      const unsigned low = kDigitValue[second];
      t[second << 8 | first] = static_cast<std::uint16_t>(
          ((high | low) & kNotHex) != 0 ? kPairNotHex : (high << 4 | low));
    }
  }
  return t;
}
const auto kPairValue = MakePairTable();

// Where the record starts: the first 'S' or 's'. Nearly always the first
// character, which a plain loop finds at once; a general search per line
// would cost more than the rest of the line's framing.
std::size_t RecordStart(std::string_view line) {
  for (std::size_t p = 0; p < line.size(); ++p) {
    if ((line[p] | 0x20) == 's') return p;
  }
  return std::string_view::npos;
}

// Decodes the digit pairs of a record one after the other, summing the bytes
// and noting whether any character was no digit, without a branch per pair.
class PairDecoder {
 public:
  explicit PairDecoder(const char* text) : text_(text) {}
  unsigned Next() {
    const std::size_t index = static_cast<unsigned char>(text_[0]) |
                              std::size_t{static_cast<unsigned char>(text_[1])} << 8U;
    const unsigned value = kPairValue[index];
    text_ += 2;
    bad_ |= value;
    sum_ += value;
    return value & 0xFF;
  }
  // Decodes `n` bytes into `out`, 16 or 8 at a time where the processor can.
  void Bytes(std::uint8_t* out, int n) {
#ifdef QUORV_SREC_SSE2
    for (; n >= 16; n -= 16, out += 16, text_ += 32) SixteenBytes(out);
    for (; n >= 8; n -= 8, out += 8, text_ += 16) EightBytes(out);
#endif
    for (int i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(Next());
  }
  bool Bad() const {
#ifdef QUORV_SREC_SSE2
    if (_mm_movemask_epi8(badLanes_) != 0) return true;
#endif
    return (bad_ & kPairNotHex) != 0;
  }
  unsigned Sum() const {
#ifdef QUORV_SREC_SSE2
    return (sum_ + static_cast<unsigned>(_mm_cvtsi128_si32(sumLanes_)) +
            static_cast<unsigned>(_mm_cvtsi128_si32(_mm_srli_si128(sumLanes_, 8)))) &
           0xFF;
#else
    return sum_ & 0xFF;
#endif
  }

 private:
#ifdef QUORV_SREC_SSE2
  // The values of 16 digits by the same rules as the table: lower case read
  // as upper case, '0'..'F' digits with ':'..'@' as 0, anything else noted
  // in badLanes_.
  __m128i Values(const char* text) {
    const auto at = [](char c) { return _mm_set1_epi8(c); };
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    // Signed compares: characters from 0x80 up are negative and so never digits.
    const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(c, at('a' - 1)), _mm_cmplt_epi8(c, at('g')));
    c = _mm_sub_epi8(c, _mm_and_si128(lower, at(0x20)));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(c, at('0' - 1)), _mm_cmplt_epi8(c, at('G')));
    badLanes_ = _mm_or_si128(badLanes_, _mm_andnot_si128(digit, at(-1)));
    const __m128i decimal = _mm_and_si128(_mm_cmplt_epi8(c, at('9' + 1)), _mm_sub_epi8(c, at('0')));
    const __m128i letter =
        _mm_and_si128(_mm_cmpgt_epi8(c, at('A' - 1)), _mm_sub_epi8(c, at('A' - 10)));
    return _mm_or_si128(decimal, letter);
  }
  // Each 16-bit lane of `values` holds a pair, its first digit in the low
  // byte: the lane's byte value.
  static __m128i Pairs(__m128i values) {
    const __m128i high = _mm_slli_epi16(_mm_and_si128(values, _mm_set1_epi16(0x00FF)), 4);
    return _mm_or_si128(high, _mm_srli_epi16(values, 8));
  }
  // 32 digits to 16 bytes, or 16 digits to 8 (the other half of `bytes` 0).
  void SixteenBytes(std::uint8_t* out) {
    const __m128i bytes = _mm_packus_epi16(Pairs(Values(text_)), Pairs(Values(text_ + 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    sumLanes_ = _mm_add_epi64(sumLanes_, _mm_sad_epu8(bytes, _mm_setzero_si128()));
  }
  void EightBytes(std::uint8_t* out) {
    const __m128i bytes = _mm_packus_epi16(Pairs(Values(text_)), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
    sumLanes_ = _mm_add_epi64(sumLanes_, _mm_sad_epu8(bytes, _mm_setzero_si128()));
  }
  __m128i badLanes_ = _mm_setzero_si128();
  __m128i sumLanes_ = _mm_setzero_si128();  // two 64-bit sums of decoded bytes
#endif
  const char* text_;
  unsigned bad_ = 0;
  unsigned sum_ = 0;
};

std::string Hex2(unsigned value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[(value >> 4) & 0xF] + kDigits[value & 0xF];
}

}  // namespace

int ParseSRecord(std::string_view line, std::uint32_t& address, RecordBuffer& data) {
  const std::size_t p = RecordStart(line);
  if (p == std::string_view::npos) return -1;
  // The type digit and both count digits must be there before anything is read.
  if (line.size() - p < 4) return -1;

  int count = HexPairToByte(line, p + 2);
  if (count < 0) return -1;
  // Exactly one character (the line end) follows the checksum, whatever the type.
  if (line.size() - p != 5 + 2 * static_cast<std::size_t>(count)) return -1;

  int addressBytes;
  switch (line[p + 1]) {
    case '1':
      addressBytes = 2;
      break;
    case '2':
      addressBytes = 3;
      break;
    case '3':
      addressBytes = 4;
      break;
    default:
      return 0;  // header, count and end records carry nothing to program
  }
  if (count < addressBytes + 1) return -1;

  // The count's digits were checked above; the rest are checked all at once.
  PairDecoder pairs(line.data() + p + 4);
  std::uint32_t value = 0;
  for (int i = 0; i < addressBytes; ++i) value = (value << 8) | pairs.Next();
  const int dataBytes = count - addressBytes - 1;
  pairs.Bytes(data.data(), dataBytes);
  pairs.Next();  // the checksum: with it, the bytes of a good record sum to 0xFF
  if (pairs.Bad() || ((pairs.Sum() + static_cast<unsigned>(count)) & 0xFF) != 0xFF) return -1;
  address = value;
  return dataBytes;
}

std::string SRecordProblem(std::string_view piece, std::size_t maxChars) {
  if (piece.empty() || piece == "\n") return "blank line";
  const bool hasLineEnd = piece.back() == '\n';
  if (!hasLineEnd && piece.size() >= maxChars) {
    return "line longer than " + std::to_string(maxChars) + " characters";
  }
  if (!hasLineEnd) return "no line end before the end of the file";
  const std::size_t p = piece.find_first_of("Ss");
  if (p == std::string_view::npos) return "not an S-record (no 'S')";
  if (piece.size() - p < 4) return "record too short";
  const int count = HexPairToByte(piece, p + 2);
  if (count < 0) return "count is not hexadecimal";
  const std::size_t expected = 5 + 2 * static_cast<std::size_t>(count);
  if (piece.size() - p != expected) {
    return "line has " + std::to_string(piece.size() - p - 5) + " hexadecimal characters after " +
           "the count, expected " + std::to_string(expected - 5) + " for a count of " +
           std::to_string(count);
  }
  for (std::size_t i = p + 4; i + 1 < piece.size(); ++i) {
    if (!IsDigit(piece[i])) {
      return "not a hexadecimal digit in column " + std::to_string(i + 1);
    }
  }
  const char type = piece[p + 1];
  if (type < '1' || type > '3') return "record refused";  // other types never fail here
  const int addressBytes = type - '0' + 1;
  if (count < addressBytes + 1) {
    return "count " + std::to_string(count) + " is too small for an S" + type + " address";
  }
  unsigned sum = 0;
  std::size_t pos = p + 2;
  for (int i = 0; i < count; ++i, pos += 2) sum += static_cast<unsigned>(HexPairToByte(piece, pos));
  const unsigned found = static_cast<unsigned>(HexPairToByte(piece, pos));
  return "checksum " + Hex2(found) + ", expected " + Hex2(~sum & 0xFF);
}

}  // namespace quorv
