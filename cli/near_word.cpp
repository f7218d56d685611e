/*
 * EditDistance fills a full (|a|+1)×(|b|+1) table of edit costs that also counts a swap of
 * neighbouring letters as one edit. NearestWord walks the candidates in order. For a word of at
 * least three letters, the first candidate that starts with it is returned at once. Otherwise the
 * nearest candidate within two edits is returned, and the earlier candidate wins a tie.
 */
#include "cli/near_word.h"

#include <algorithm>

namespace quorv::cli {

std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      // With "updte" against "update", the insertion of the missing 'a' gives a distance of 1.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        // With "raed" against "read", the swapped "ae" costs 1 here instead of the 2 substitutions
        // above.
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::string NearestWord(std::string_view word, const std::vector<std::string>& candidates) {
  std::string best;
  std::size_t bestDistance = 3;  // farther than two edits is no typo
  for (const std::string& candidate : candidates) {
    // A leading part of a long name ("read", "image") counts as near.
    if (word.size() >= 3 && candidate.compare(0, word.size(), word) == 0) return candidate;
    const std::size_t distance = EditDistance(word, candidate);
    // The strict comparison keeps the earlier of equally near candidates.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = candidate;
    }
  }
  return best;
}

}  // namespace quorv::cli
