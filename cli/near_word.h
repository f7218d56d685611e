// The word that a mistyped one was meant to be, for "did you mean" hints.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorv::cli {

// Optimal string alignment distance: typos, dropped, doubled and swapped letters.
std::size_t EditDistance(std::string_view a, std::string_view b);

// The candidate nearest to `word`, or empty when none is near.
std::string NearestWord(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace quorv::cli
