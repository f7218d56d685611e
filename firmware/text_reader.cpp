#include "firmware/text_reader.h"

#include <system_error>

namespace quorv {
namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;
constexpr int kCtrlZ = 0x1A;

}  // namespace

TextPieceReader::TextPieceReader(std::size_t maxChars)
    : maxChars_(maxChars == 0 ? 1 : maxChars), buffer_(kBufferBytes) {}

TextPieceReader::~TextPieceReader() { Close(); }

bool TextPieceReader::Open(const std::filesystem::path& path) {
  Close();
  std::error_code ec;
  // A directory may open for reading on some systems; it is no image.
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return false;
#ifdef _WIN32
  file_ = _wfopen(path.c_str(), L"rb");
#else
  file_ = std::fopen(path.c_str(), "rb");
#endif
  if (file_ == nullptr) return false;
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  length_ = ec ? 0 : static_cast<std::uint64_t>(size);
  return true;
}

void TextPieceReader::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  bufferPos_ = bufferEnd_ = 0;
  position_ = length_ = 0;
  ended_ = failed_ = false;
}

bool TextPieceReader::Fill() {
  if (file_ == nullptr || ended_) return false;
  bufferPos_ = 0;
  bufferEnd_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
  if (bufferEnd_ == 0) {
    if (std::ferror(file_)) failed_ = true;
    ended_ = true;
    return false;
  }
  return true;
}

int TextPieceReader::Peek() {
  if (ended_) return -1;
  if (bufferPos_ == bufferEnd_ && !Fill()) return -1;
  return buffer_[bufferPos_];
}

bool TextPieceReader::Next(std::string& piece) {
  piece.clear();
  while (piece.size() < maxChars_) {
    int c = Peek();
    if (c < 0 || c == kCtrlZ) {
      ended_ = true;  // a Ctrl-Z ends the file for good
      break;
    }
    ++bufferPos_;
    ++position_;
    if (c == '\r' && Peek() == '\n') {
      // "\r\n" is one character, "\n"; a lone '\r' stays as it is.
      ++bufferPos_;
      ++position_;
      c = '\n';
    }
    piece.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !piece.empty();
}

}  // namespace quorv
