/*
 * Turns each image status into the fixed word the front ends show or record.
 */
#include "actions/action_result.h"

namespace quorv {

std::string_view ImageStatusName(ImageStatus status) {
  switch (status) {
    case ImageStatus::kUpToDate:
      return "up-to-date";
    case ImageStatus::kProgrammed:
      return "programmed";
    case ImageStatus::kVerified:
      return "verified";
    case ImageStatus::kFailed:
      return "failed";
    case ImageStatus::kNotAttempted:
      return "not-attempted";
    case ImageStatus::kSkipped:
      return "skipped";
  }
  // Reached only when the status holds no enumerator's value, since the switch names every
  // enumerator.
  return "unknown";
}

}  // namespace quorv
