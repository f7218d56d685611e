// The test's side of quorvsim's --hold: waits until the simulator holds a
// reply back, so that a signal sent then lands while the host is in that
// phase however busy the machine is, and lets the reply go afterwards.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quorv::test {

class ReplyHoldFile {
 public:
  explicit ReplyHoldFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~ReplyHoldFile();  // releases a hold still in place, so the simulator can stop
  ReplyHoldFile(const ReplyHoldFile&) = delete;
  ReplyHoldFile& operator=(const ReplyHoldFile&) = delete;

  // The simulator options that hold the replies of `events` ("speed", "erase:2").
  std::vector<std::string> Options(const std::vector<std::string>& events) const;
  // Waits until the simulator holds the reply of `event`; false when the
  // limit (a safeguard, not a timing) ran out first or another hold came.
  bool WaitHeld(const std::string& event,
                std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Lets the held reply go.
  void Release();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quorv::test
