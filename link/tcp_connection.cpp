/*
 * Shared connection helpers: a host name lookup bounded by a deadline, and the mapping of connect
 * outcomes to PortOpenFailure. LookUpHost builds TCP hints and hands the lookup to LookUpWithin,
 * which runs it on a detached thread so a stalled resolver cannot outlast the connect deadline.
 * The per-platform ConnectTcp then walks the returned list. The Lookup record is shared between
 * caller and helper under its mutex.
 */
#include "link/tcp_connection.h"

#ifdef _WIN32
#include "link/windows_system.h"
// First, so that its settings hold for the windows.h that winsock2.h includes.
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#endif

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace quorv {

int MsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
  // Clamped to 0 so that poll never receives a negative timeout, which poll treats as waiting
  // forever.
  return left > 0 ? static_cast<int>(left) : 0;
}

PortOpenFailure ConnectFailure(const std::string& where, int limitMs, bool timedOut, bool refused,
                               const std::string& systemText) {
  if (timedOut) {
    return {PortOpenError::kOther,
            "no connection to " + where + " within " + std::to_string(limitMs) + " ms"};
  }
  return {refused ? PortOpenError::kNotFound : PortOpenError::kOther,
          "connect to " + where + ": " + systemText};
}

NameLookup SystemNameLookup() {
  return [](const std::string& host, const std::string& port, const addrinfo& hints,
            addrinfo*& found) { return getaddrinfo(host.c_str(), port.c_str(), &hints, &found); };
}

std::optional<int> LookUpWithin(const NameLookup& lookup, const std::string& host,
                                const std::string& port, const addrinfo& hints,
                                std::chrono::steady_clock::time_point deadline, addrinfo*& found) {
  // Shared with the helper, which may outlive this call.
  struct Lookup {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool abandoned = false;
    int status = 0;
    addrinfo* found = nullptr;
  };
  // Owned by both sides through shared_ptr, so the record survives whichever of the caller or the
  // detached helper returns first.
  auto shared = std::make_shared<Lookup>();
  found = nullptr;
  try {
    std::thread([shared, lookup, host, port, hints] {
      addrinfo* list = nullptr;
      const int status = lookup(host, port, hints, list);
      const std::lock_guard lock(shared->mutex);
      // The caller has already given up and will never read the list, so the helper frees it here.
      if (shared->abandoned) {
        if (list != nullptr) freeaddrinfo(list);
        return;
      }
      shared->status = status;
      shared->found = list;
      shared->done = true;
      shared->ended.notify_one();
    }).detach();
  } catch (const std::system_error&) {
    return lookup(host, port, hints, found);  // no thread to be had: wait for it here
  }
  std::unique_lock lock(shared->mutex);
  // A timeout means done was still false, and abandoned is set under the same lock the helper
  // takes before publishing. The helper therefore either published first or sees abandoned and
  // frees its list, so nothing leaks or reaches a caller that has gone.
  if (!shared->ended.wait_until(lock, deadline, [&] { return shared->done; })) {
    shared->abandoned = true;
    return std::nullopt;
  }
  found = shared->found;
  return shared->status;
}

addrinfo* LookUpHost(const std::string& host, const std::string& port, int limitMs,
                     std::chrono::steady_clock::time_point deadline, PortOpenFailure& failure,
                     const NameLookup& lookup) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::optional<int> looked =
      LookUpWithin(lookup ? lookup : SystemNameLookup(), host, port, hints, deadline, found);
  if (!looked) {
    failure = ConnectFailure(host + ":" + port, limitMs, true, false, "");
    failure.detail += ": the name lookup of " + host + " did not end";
    return nullptr;
  }
  if (*looked != 0) {
#ifdef _WIN32
    // Winsock's gai_strerror is not safe beside other threads; the name says enough.
    failure = {PortOpenError::kNotFound, "unknown host " + host};
#else
    failure = {PortOpenError::kNotFound, "unknown host " + host + ": " + gai_strerror(*looked)};
#endif
    return nullptr;
  }
  return found;
}

}  // namespace quorv
