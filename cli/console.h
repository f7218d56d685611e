// stderr shared by every port's thread: whole lines never interleave, and a
// progress bar on a terminal stays below the lines printed meanwhile. Every
// text goes out through Printable: ports, serial numbers, host names and
// messages may carry control characters that the terminal must not act on.
#pragma once

#include <cstdio>
#include <map>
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
  // Several ports on a terminal: one live line per port (`row`: the port's
  // index), kept below the lines printed meanwhile, in the ports' order.
  void Row(std::size_t row, const std::string& text);
  // Ends a port's live line: it stays on the screen as a line of its own.
  void EndRow(std::size_t row, const std::string& text);

  // Wipes the bar from the screen, for a transient note such as a connect attempt.
  void ClearBar();

 private:
  void ClearBarLocked();
  void ClearRowsLocked();
  void DrawRowsLocked();

  std::mutex mutex_;
  std::FILE* err_;
  std::string bar_;
  std::map<std::size_t, std::string> rows_;
  std::size_t rowsDrawn_ = 0;
};

}  // namespace quorv::cli
