/*
 * Reads a file in blocks into one buffer and hands out pieces as views into it. Open sets the file
 * and its length. Next asks Refill to keep at least maxChars+1 bytes ahead of pos_, then cuts the
 * piece at a Ctrl-Z, a newline or the character limit. pos_ and end_ bound the unread bytes in
 * buffer_, while position_ counts the file bytes consumed.
 */
#include "cli/fast_piece_reader.h"

#include <cstring>
#include <system_error>

namespace quorv::cli {
namespace {

constexpr std::size_t kBlockBytes = 1 << 20;
constexpr char kCtrlZ = 0x1A;

}  // namespace

FastPieceReader::FastPieceReader(std::size_t maxChars)
    : maxChars_(maxChars == 0 ? 1 : maxChars), buffer_(kBlockBytes + maxChars_ + 2) {}

FastPieceReader::~FastPieceReader() {
  if (file_ != nullptr) std::fclose(file_);
}

bool FastPieceReader::Open(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return false;
#ifdef _WIN32
  file_ = _wfopen(path.c_str(), L"rb");  // wide names: any folder name opens
#else
  file_ = std::fopen(path.c_str(), "rb");
#endif
  if (file_ == nullptr) return false;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // A size that cannot be read gives length 0; the file still counts as open.
  length_ = ec ? 0 : static_cast<std::uint64_t>(size);
  return true;
}

void FastPieceReader::Refill(std::size_t wanted) {
  if (end_ - pos_ >= wanted || eof_ || file_ == nullptr) return;
  // The unread tail moves to the front to free the rest of the buffer, so views handed out earlier
  // no longer hold their bytes.
  std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
  end_ -= pos_;
  pos_ = 0;
  while (end_ < wanted && !eof_) {
    const std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
    end_ += got;
    // A read of zero bytes ends the file either way; a read error also sets failed_.
    if (got == 0) {
      if (std::ferror(file_)) failed_ = true;
      eof_ = true;
    }
  }
}

bool FastPieceReader::Next(std::string_view& piece) {
  piece = {};
  if (ended_) return false;
  // A piece spans at most maxChars characters plus the "\n" of a final "\r\n".
  Refill(maxChars_ + 1);
  const char* start = buffer_.data() + pos_;
  const std::size_t window = std::min(end_ - pos_, maxChars_ + 1);

  const char* newline = static_cast<const char*>(std::memchr(start, '\n', window));
  const std::size_t scan = newline != nullptr ? static_cast<std::size_t>(newline - start) : window;
  const char* ctrlZ = static_cast<const char*>(std::memchr(start, kCtrlZ, scan));

  std::size_t chars;     // characters of the piece
  std::size_t consumed;  // bytes of the file it takes
  // A Ctrl-Z counts only before the first newline and within maxChars characters. For example,
  // "AB\x1A" yields "AB" and then no more pieces.
  if (ctrlZ != nullptr && static_cast<std::size_t>(ctrlZ - start) <= maxChars_) {
    chars = consumed = static_cast<std::size_t>(ctrlZ - start);
    ended_ = true;  // a Ctrl-Z ends the file for good
  } else if (newline != nullptr) {
    const std::size_t n = scan;  // index of the '\n'
    // A "\r" just before the "\n" is dropped by copying into joined_: "S1\r\n" yields "S1\n" while
    // consuming four bytes.
    if (n > 0 && start[n - 1] == '\r' && n <= maxChars_) {
      joined_.assign(start, n - 1);
      joined_ += '\n';
      pos_ += n + 1;
      position_ += n + 1;
      piece = joined_;
      return true;
    }
    // Otherwise the piece keeps its "\n" if that fits. With maxChars 4, "ABCD\n" gives "ABCD" and
    // then "\n".
    chars = consumed = std::min(n + 1, maxChars_);
  } else {
    chars = consumed = std::min(window, maxChars_);
    // No bytes are left, so the file is over.
    if (chars == 0) ended_ = true;
  }
  piece = std::string_view(start, chars);
  pos_ += consumed;
  position_ += consumed;
  return chars > 0;
}

}  // namespace quorv::cli
