/*
 * Maps each status code to a short identifier and a one-line meaning through one constant table.
 * Both public lookups share the same linear search, so a code missing from the table gets the
 * fallback strings rather than an error.
 */
#include "link/status.h"

namespace quorv {
namespace {

struct StatusText {
  StatusCode code;
  std::string_view name;
  std::string_view meaning;
};

// Order only matters for duplicates: a code listed twice always resolves to its first row. A new
// code added to status.h needs a row here, or it reads as unknown.
constexpr StatusText kTexts[] = {
    {kOk, "ok", "success"},
    {kPortOpenFailed, "port-open-failed", "the port cannot be opened or set to that speed"},
    {kPortTimeout, "port-timeout", "no byte arrived within the time limit"},
    {kPortFailed, "port-failed", "the port failed or the device has gone"},
    {kFrameBadEscape, "frame-bad-escape",
     "a frame held DLE followed by a byte other than DLE or ETX"},
    {kFrameBadChecksum, "frame-bad-checksum", "a frame's checksum did not match its data"},
    {kFrameOverflow, "frame-overflow", "a frame was longer than the receive buffer"},
    {kPortWriteFailed, "port-write-failed", "writing to the port failed"},
    {kLinkNoReply, "no-reply", "the loader gave no valid reply in three attempts"},
    {kLinkRequestTooLong, "request-too-long", "the request is longer than 1498 bytes"},
    {kLinkNotOpen, "link-not-open", "the link to the loader is not open"},
    {kLinkReplyTooLong, "reply-too-long", "the loader's reply is larger than expected"},
    {kLinkSpeedSwitchFailed, "speed-switch-failed",
     "the loader did not answer at the speed it named"},
    {kImageBad, "bad-image", "the image file is missing or holds a bad record"},
    {kLoaderBusy, "loader-busy", "the loader is not ready for identification"},
    {kLoaderBadReply, "bad-reply", "the loader's reply had the wrong length or echo"},
    {kEraseFailed, "erase-failed", "the loader reported a flash erase failure"},
    {kProgramFailed, "program-failed", "program-memory status not zero"},
    {kSetupVerifyFailed, "setup-verify-failed", "the setup block read back differently"},
    {kStopped, "stopped", "stopped on request before the step could finish"},
};

// A linear scan over the twenty rows. The pointer refers into a static table that lives for the
// whole program, so the string_views handed out never dangle.
const StatusText* Find(StatusCode code) {
  for (const auto& t : kTexts) {
    if (t.code == code) return &t;
  }
  return nullptr;
}

}  // namespace

// For example, -1002 finds the kPortTimeout row and gives "port-timeout", while -2000 matches no
// row and gives "unknown-status".
std::string_view StatusName(StatusCode code) {
  const StatusText* t = Find(code);
  return t ? t->name : "unknown-status";
}

std::string_view StatusMeaning(StatusCode code) {
  const StatusText* t = Find(code);
  return t ? t->meaning : "unknown status code";
}

}  // namespace quorv
