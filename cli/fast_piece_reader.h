// The pieces of the image text reader, at the speed of memchr: a piece ends
// after its first "\n" (kept) or after `maxChars` characters, "\r\n" arrives
// as one "\n", and a Ctrl-Z (0x1A) ends the file. It yields exactly the
// pieces and positions of TextPieceReader, as views instead of copies, for
// checking large images quickly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorv::cli {

class FastPieceReader {
 public:
  explicit FastPieceReader(std::size_t maxChars);
  ~FastPieceReader();
  FastPieceReader(const FastPieceReader&) = delete;
  FastPieceReader& operator=(const FastPieceReader&) = delete;

  // False when the file cannot be opened or is not a regular file.
  bool Open(const std::filesystem::path& path);

  // The next piece, valid until the next call; false at the end of the file,
  // at a Ctrl-Z, or on a read error (then Failed() is true).
  bool Next(std::string_view& piece);

  std::uint64_t Position() const { return position_; }  // bytes consumed, "\r\n" counting two
  std::uint64_t Length() const { return length_; }
  bool Failed() const { return failed_; }

 private:
  // Makes at least `wanted` bytes available from pos_, unless the file ends first.
  void Refill(std::size_t wanted);

  std::size_t maxChars_;
  std::FILE* file_ = nullptr;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool ended_ = false;
  bool failed_ = false;
  std::uint64_t position_ = 0;
  std::uint64_t length_ = 0;
  std::string joined_;  // a piece whose "\r\n" had to become "\n"
};

}  // namespace quorv::cli
