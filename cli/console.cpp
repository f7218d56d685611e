/*
 * Draws everything on err_ under one mutex: plain lines, one bar line, and a block of live rows
 * kept at the bottom in index order. Each public call wipes what is drawn, writes and redraws, so
 * printed lines land above the live output; the Locked helpers expect mutex_ held.
 */
#include "cli/console.h"

#include "cli/text_output.h"

#ifndef _WIN32
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace quorv::cli {

void Console::ClearBarLocked() {
  // Only wipes the screen line; bar_ is kept so Line can draw it again.
  if (!bar_.empty()) std::fputs("\r\033[K", err_);
}

namespace {

// A live line must fit the terminal's width: a wrapped one would throw off
// the count of lines to go back up.
std::size_t TerminalWidth(std::FILE* stream) {
#ifndef _WIN32
  winsize size{};
  // A width of 1 or less is not trusted; otherwise, and on Windows, 80 columns are assumed.
  if (::ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col;
#else
  (void)stream;
#endif
  return 80;
}

}  // namespace

void Console::ClearRowsLocked() {
  if (rowsDrawn_ == 0) return;
  // Moves up one line per drawn row, three rows giving ESC[3A, then erases to the screen's end.
  std::fprintf(err_, "\033[%zuA\r\033[J", rowsDrawn_);
  rowsDrawn_ = 0;
}

void Console::DrawRowsLocked() {
  // Cut one short of the width so no row wraps and the upward count stays right.
  const std::size_t width = TerminalWidth(err_) - 1;
  for (const auto& [row, text] : rows_) {
    std::fputs(text.substr(0, width).c_str(), err_);
    std::fputc('\n', err_);
  }
  rowsDrawn_ = rows_.size();
}

void Console::Line(const std::string& text) {
  std::lock_guard lock(mutex_);
  ClearBarLocked();
  ClearRowsLocked();
  std::fputs(Printable(text).c_str(), err_);
  std::fputc('\n', err_);
  DrawRowsLocked();
  if (!bar_.empty()) std::fputs(bar_.c_str(), err_);
  std::fflush(err_);
}

void Console::Row(std::size_t row, const std::string& text) {
  std::lock_guard lock(mutex_);
  ClearRowsLocked();
  rows_[row] = Printable(text);
  DrawRowsLocked();
  std::fflush(err_);
}

void Console::EndRow(std::size_t row, const std::string& text) {
  std::lock_guard lock(mutex_);
  ClearRowsLocked();
  rows_.erase(row);
  std::fputs(Printable(text).c_str(), err_);
  std::fputc('\n', err_);
  DrawRowsLocked();
  std::fflush(err_);
}

void Console::Bar(const std::string& text) {
  std::lock_guard lock(mutex_);
  bar_ = Printable(text);
  std::fputs("\r\033[K", err_);
  std::fputs(bar_.c_str(), err_);
  std::fflush(err_);
}

void Console::EndBar() {
  std::lock_guard lock(mutex_);
  if (bar_.empty()) return;
  std::fputc('\n', err_);
  std::fflush(err_);
  bar_.clear();
}

void Console::ClearBar() {
  std::lock_guard lock(mutex_);
  if (bar_.empty()) return;
  ClearBarLocked();
  std::fflush(err_);
  bar_.clear();
}

}  // namespace quorv::cli
