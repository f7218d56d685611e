#include "firmware/text_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "firmware/image_file.h"

// SSE2 is part of every x86-64 processor; elsewhere memchr finds line ends.
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUORV_READER_SSE2 1
#endif

namespace quorv {
namespace {

constexpr std::size_t kBufferBytes = std::size_t{64} * 1024;
constexpr char kCtrlZ = 0x1A;
// The buffer's bytes past its data that a search may load, never use.
constexpr std::size_t kSearchSlack = 16;

// The first '\n' of start[0, window), or nullptr. Lines are short, so a call
// to memchr per line costs more than its search: sixteen bytes are compared
// at a time inline, loading up to kSearchSlack bytes past the window.
const char* FindLineEnd(const char* start, std::size_t window) {
#ifdef QUORV_READER_SSE2
  const __m128i newline = _mm_set1_epi8('\n');
  for (std::size_t at = 0; at < window; at += 16) {
    const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + at));
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chars, newline)));
    if (hits != 0) {
      const std::size_t found = at + static_cast<std::size_t>(std::countr_zero(hits));
      return found < window ? start + found : nullptr;
    }
  }
  return nullptr;
#else
  return static_cast<const char*>(std::memchr(start, '\n', window));
#endif
}

}  // namespace

TextPieceReader::TextPieceReader(std::size_t maxChars)
    // Room for a whole piece plus the "\n" of a final "\r\n" behind any refill.
    : maxChars_(maxChars == 0 ? 1 : maxChars),
      buffer_(kBufferBytes + maxChars_ + 2 + kSearchSlack) {}

TextPieceReader::~TextPieceReader() {
  Close();
}

bool TextPieceReader::Open(const std::filesystem::path& path) {
  Close();
  OpenedImageFile opened = OpenImageFile(path);
  openProblem_ = std::move(opened.problem);
  file_ = opened.file;
  length_ = opened.length;
  return file_ != nullptr;
}

void TextPieceReader::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  bufferPos_ = bufferEnd_ = 0;
  position_ = length_ = 0;
  line_ = 0;
  nextLine_ = 1;
  ctrlZ_ = kNoCtrlZ;
  eof_ = ended_ = failed_ = false;
}

void TextPieceReader::Refill(std::size_t wanted) {
  if (bufferEnd_ - bufferPos_ >= wanted || eof_) return;
  if (file_ == nullptr) {
    eof_ = true;
    return;
  }
  std::memmove(buffer_.data(), buffer_.data() + bufferPos_, bufferEnd_ - bufferPos_);
  if (ctrlZ_ != kNoCtrlZ) ctrlZ_ -= bufferPos_;
  bufferEnd_ -= bufferPos_;
  bufferPos_ = 0;
  while (bufferEnd_ < wanted && !eof_) {
    char* fresh = buffer_.data() + bufferEnd_;
    const std::size_t got = std::fread(fresh, 1, buffer_.size() - kSearchSlack - bufferEnd_, file_);
    // The first Ctrl-Z is looked for once per block read, not once per piece.
    if (ctrlZ_ == kNoCtrlZ) {
      if (const void* z = std::memchr(fresh, kCtrlZ, got)) {
        ctrlZ_ = static_cast<std::size_t>(static_cast<const char*>(z) - buffer_.data());
      }
    }
    bufferEnd_ += got;
    if (got == 0) {
      if (std::ferror(file_)) failed_ = true;
      eof_ = true;
    }
  }
}

bool TextPieceReader::Next(std::string& piece) {
  std::string_view view;
  const bool more = Next(view);
  piece.assign(view);
  return more;
}

bool TextPieceReader::Next(std::string_view& piece) {
  piece = {};
  if (ended_) return false;
  // A piece spans at most maxChars characters plus the "\n" of a final "\r\n".
  // Most pieces find them in the buffer already: no call to ask.
  if (bufferEnd_ - bufferPos_ < maxChars_ + 1) Refill(maxChars_ + 1);
  char* start = buffer_.data() + bufferPos_;
  const std::size_t window = std::min(bufferEnd_ - bufferPos_, maxChars_ + 1);

  const char* newline = FindLineEnd(start, window);
  const std::size_t scan = newline != nullptr ? static_cast<std::size_t>(newline - start) : window;
  // Every Ctrl-Z before bufferPos_ would have ended the file: ctrlZ_ >= bufferPos_.
  const bool ctrlZInScan = ctrlZ_ != kNoCtrlZ && ctrlZ_ - bufferPos_ < scan;

  std::size_t chars;     // characters of the piece taken as they are
  std::size_t consumed;  // bytes of the file the piece takes
  if (ctrlZInScan && ctrlZ_ - bufferPos_ <= maxChars_) {
    chars = consumed = ctrlZ_ - bufferPos_;
    ended_ = true;  // a Ctrl-Z ends the file for good
  } else if (newline != nullptr && scan > 0 && start[scan - 1] == '\r' && scan <= maxChars_) {
    // "\r\n" is one character, "\n"; a lone '\r' stays as it is. The '\r' is
    // overwritten in place: the buffer's bytes up to here are consumed.
    start[scan - 1] = '\n';
    piece = {start, scan};
    bufferPos_ += scan + 1;
    position_ += scan + 1;
    line_ = nextLine_++;
    return true;
  } else if (newline != nullptr) {
    chars = consumed = std::min(scan + 1, maxChars_);
  } else {
    chars = consumed = std::min(window, maxChars_);
    if (chars == 0) ended_ = true;
  }
  piece = {start, chars};
  bufferPos_ += consumed;
  position_ += consumed;
  if (chars == 0) return false;
  line_ = nextLine_;
  if (piece.back() == '\n') ++nextLine_;
  return true;
}

}  // namespace quorv
