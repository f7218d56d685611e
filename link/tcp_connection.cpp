#include "link/tcp_connection.h"

namespace quorv {

int MsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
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

}  // namespace quorv
