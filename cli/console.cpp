#include "cli/console.h"

namespace quorv::cli {

void Console::ClearBarLocked() {
  if (!bar_.empty()) std::fputs("\r\033[K", err_);
}

void Console::Line(const std::string& text) {
  std::lock_guard lock(mutex_);
  ClearBarLocked();
  std::fputs(text.c_str(), err_);
  std::fputc('\n', err_);
  if (!bar_.empty()) std::fputs(bar_.c_str(), err_);
  std::fflush(err_);
}

void Console::Bar(const std::string& text) {
  std::lock_guard lock(mutex_);
  std::fputs("\r\033[K", err_);
  std::fputs(text.c_str(), err_);
  std::fflush(err_);
  bar_ = text;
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
