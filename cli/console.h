// stderr shared by every port's thread: whole lines never interleave, and a
// progress bar on a terminal stays below the lines printed meanwhile.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace quorv::cli {

class Console {
 public:
  explicit Console(std::FILE* err = stderr) : err_(err) {}

  // One whole line; an active bar is cleared first and drawn again after it.
  void Line(const std::string& text);
  // Replaces the bar line (terminals only).
  void Bar(const std::string& text);
  // Keeps the bar as it stands and moves on to a new line.
  void EndBar();
  // Wipes the bar from the screen, for a transient note such as a connect attempt.
  void ClearBar();

 private:
  void ClearBarLocked();

  std::mutex mutex_;
  std::FILE* err_;
  std::string bar_;
};

}  // namespace quorv::cli
