// Writing a file the tool produces (a backup, a memory dump, a picture) so
// that nothing else is ever harmed and no reader ever finds half of it: the
// bytes go to a new file beside the target, created exclusively (so never
// through a link someone placed there), synced, and renamed over the target;
// then the folder is synced. Only a regular file is ever replaced.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorv {

struct OutputFileProblem {
  enum class Kind {
    kExists,      // a regular file is there and replacing was not asked for
    kNotRegular,  // a link, device, FIFO, socket or folder is there
    kNoFolder,    // the folder it would go into is not there
    kSystem,      // the system refused a step of the writing
  };
  Kind kind = Kind::kSystem;
  std::string reason;  // in words: "exists", "is a FIFO", "No space left on device"
};

// Why `path` cannot be written now, as far as can be told before anything is
// produced for it; nothing when it can. With `replace` a regular file there
// is no reason.
std::optional<OutputFileProblem> CheckOutputFile(const std::filesystem::path& path, bool replace);

// Whether two names lead to one file: the same file when both are there (a
// hard link, "./a" and "a"), else the same name in the same folder once the
// folders' links are resolved.
bool SameOutputFile(const std::filesystem::path& a, const std::filesystem::path& b);

// Writes `bytes` as the whole new content of `path`. On any failure the
// target is as it was and no temporary file is left; the reason is the
// system's own words. The target is checked again just before the rename,
// and without `replace` a file that appeared meanwhile is kept.
std::optional<OutputFileProblem> WriteOutputFile(const std::filesystem::path& path,
                                                 std::string_view bytes, bool replace);

}  // namespace quorv
