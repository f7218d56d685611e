// Reads an image file the way the probe's tools always have: as text, in
// pieces of bounded length. "\r\n" arrives as "\n", a Ctrl-Z (0x1A) ends the
// file, and a piece stops after its first "\n" (kept) or after `maxChars`
// characters. Streams through a fixed buffer: memory use does not grow with
// the file. Pieces are cut with memchr over the buffer rather than byte by
// byte, so that checking a large image costs little more than reading it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorv {

inline constexpr std::size_t kSRecordPieceChars = 255;  // firmware images
inline constexpr std::size_t kJedecPieceChars = 80;     // JEDEC fuse maps

class TextPieceReader {
 public:
  explicit TextPieceReader(std::size_t maxChars);
  ~TextPieceReader();
  TextPieceReader(const TextPieceReader&) = delete;
  TextPieceReader& operator=(const TextPieceReader&) = delete;

  // Opens the file for reading (an earlier file is closed); false when it
  // cannot be opened or is not a regular file (see OpenImageFile), and then
  // OpenProblem() says why.
  bool Open(const std::filesystem::path& path);
  const std::string& OpenProblem() const { return openProblem_; }
  void Close();

  // Stores the next piece (1..maxChars characters) and returns true; returns
  // false, with `piece` empty, at the end of the file, at a Ctrl-Z, or on a
  // read error (then Failed() is true).
  bool Next(std::string& piece);
  // The same without a copy: `piece` points into the reader's buffer and
  // stays valid until the next call.
  bool Next(std::string_view& piece);

  // Bytes of the file consumed so far, "\r\n" counting two: the position
  // after the last piece.
  std::uint64_t Position() const { return position_; }
  // The file's length in bytes when it was opened.
  std::uint64_t Length() const { return length_; }
  // The 1-based line the last piece started on (0 before the first piece),
  // and the line the next piece starts on: a piece ending in "\n" ends its line.
  std::uint64_t Line() const { return line_; }
  std::uint64_t NextLine() const { return nextLine_; }
  bool Failed() const { return failed_; }

 private:
  // Makes at least `wanted` bytes available from bufferPos_, unless the file
  // ends first.
  void Refill(std::size_t wanted);

  std::size_t maxChars_;
  std::FILE* file_ = nullptr;
  std::string openProblem_;
  std::vector<char> buffer_;
  std::size_t bufferPos_ = 0;
  std::size_t bufferEnd_ = 0;
  static constexpr std::size_t kNoCtrlZ = ~std::size_t{0};
  std::size_t ctrlZ_ = kNoCtrlZ;  // the first Ctrl-Z in the buffer, at or after bufferPos_
  std::uint64_t position_ = 0;
  std::uint64_t length_ = 0;
  std::uint64_t line_ = 0;
  std::uint64_t nextLine_ = 1;
  bool eof_ = false;    // the file has no more bytes (or failed)
  bool ended_ = false;  // no more pieces: the end of the file or a Ctrl-Z
  bool failed_ = false;
};

}  // namespace quorv
