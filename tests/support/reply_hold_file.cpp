/*
 * Drives the hold file that the test shares with the simulator: WaitHeld reads the held event's
 * name from it, and Release lets the reply go by removing the file.
 */
#include "tests/support/reply_hold_file.h"

#include <fstream>
#include <thread>

namespace quorv::test {

ReplyHoldFile::~ReplyHoldFile() {
  Release();
}

std::vector<std::string> ReplyHoldFile::Options(const std::vector<std::string>& events) const {
  std::vector<std::string> options;
  // Each event gets its own --hold: {"speed"} gives --hold speed --hold-file and the path.
  for (const std::string& event : events) options.insert(options.end(), {"--hold", event});
  if (!events.empty()) options.insert(options.end(), {"--hold-file", path_.string()});
  return options;
}

bool ReplyHoldFile::WaitHeld(const std::string& event, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream file(path_);
    std::string held;
    // The first line decides: another name returns false at once instead of waiting on.
    if (file && std::getline(file, held)) return held == event;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void ReplyHoldFile::Release() {
  std::error_code error;
  // The error_code form makes a file that is already gone no exception; the destructor relies on
  // that.
  std::filesystem::remove(path_, error);
}

}  // namespace quorv::test
