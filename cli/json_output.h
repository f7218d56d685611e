// JSON on stdout.
#pragma once

#include <nlohmann/json.hpp>

namespace quorv::cli {

// Pretty-printed, with bytes that are not UTF-8 (a serial number may hold
// any byte) replaced rather than refused.
void PrintJson(const nlohmann::json& document);

}  // namespace quorv::cli
