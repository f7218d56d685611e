// The connect limit of a network port covers the host name lookup: a lookup
// that does not end (a DNS server that never answers) must not hold the open.
#include "link/tcp_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "tests/support/loopback_server.h"

namespace quorv::test {
namespace {

using namespace std::chrono_literals;

// A lookup that waits until it is let go (two seconds at most, as a DNS
// server slow to answer), then answers as the system does.
class HeldLookup {
 public:
  NameLookup Function() {
    return [this](const std::string& host, const std::string& port, const addrinfo& hints,
                  addrinfo*& found) {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, 2s, [&] { return letGo_; });
      const int status = SystemNameLookup()(host, port, hints, found);
      ended_ = true;
      changed_.notify_all();
      return status;
    };
  }
  void LetGo() {
    const std::lock_guard lock(mutex_);
    letGo_ = true;
    changed_.notify_all();
  }
  // Until the lookup has returned: nothing of this object is used after that.
  void WaitForTheEnd() {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, 5s, [&] { return ended_; }));
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool letGo_ = false;
  bool ended_ = false;
};

TEST(TcpConnect, TheNameLookupCountsAgainstTheConnectLimit) {
  LoopbackServer server;
  server.Serve([](LoopbackPeer&) {});
  HeldLookup lookup;
  PortOpenFailure failure;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ConnectTcp("127.0.0.1", server.port(), 300, failure, lookup.Function()), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(failure.kind, PortOpenError::kOther);
  EXPECT_NE(failure.detail.find("within 300 ms"), std::string::npos) << failure.detail;
  EXPECT_NE(failure.detail.find("name lookup"), std::string::npos) << failure.detail;
  // The abandoned lookup ends on its own later; its result is dropped.
  lookup.LetGo();
  lookup.WaitForTheEnd();

  // A lookup that ends within the limit leaves the rest of it to the connect.
  HeldLookup quick;
  quick.LetGo();
  EXPECT_NE(ConnectTcp("127.0.0.1", server.port(), 3000, failure, quick.Function()), nullptr)
      << failure.detail;
}

}  // namespace
}  // namespace quorv::test
