#include "link/status.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quorv {
namespace {

TEST(Status, EveryCodeHasItsOwnNameAndAMeaning) {
  const StatusCode codes[] = {kOk,
                              kPortOpenFailed,
                              kPortTimeout,
                              kPortFailed,
                              kFrameBadEscape,
                              kFrameBadChecksum,
                              kFrameOverflow,
                              kPortWriteFailed,
                              kLinkNoReply,
                              kLinkRequestTooLong,
                              kLinkNotOpen,
                              kLinkReplyTooLong,
                              kLinkSpeedSwitchFailed,
                              kImageBad,
                              kLoaderBusy,
                              kLoaderBadReply,
                              kEraseFailed,
                              kProgramFailed,
                              kSetupVerifyFailed};
  std::set<std::string_view> names;
  for (StatusCode code : codes) {
    SCOPED_TRACE(code);
    EXPECT_NE(StatusName(code), "unknown-status");
    EXPECT_FALSE(StatusMeaning(code).empty());
    EXPECT_TRUE(names.insert(StatusName(code)).second) << "duplicate name " << StatusName(code);
  }
  EXPECT_EQ(StatusName(-2000), "unknown-status");
  EXPECT_EQ(StatusMeaning(12), "unknown status code");
}

}  // namespace
}  // namespace quorv
