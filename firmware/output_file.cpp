/*
 * Checks, before anything is written, whether a target name can receive output, and tells whether
 * two names lead to one file; both platforms' WriteOutputFile call CheckOutputFile before writing
 * and again before the rename.
 */
#include "firmware/output_file.h"

#include <system_error>

namespace quorv {
namespace {

namespace fs = std::filesystem;

const char* KindOf(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory:
      return "is a folder";
    case fs::file_type::symlink:
      return "is a symbolic link; name the file it leads to";
    case fs::file_type::fifo:
      return "is a FIFO";
    case fs::file_type::socket:
      return "is a socket";
    case fs::file_type::character:
      return "is a character device";
    case fs::file_type::block:
      return "is a block device";
    default:
      return "is not a regular file";
  }
}

fs::path FolderOf(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

}  // namespace

std::optional<OutputFileProblem> CheckOutputFile(const fs::path& path, bool replace) {
  using Kind = OutputFileProblem::Kind;
  std::error_code error;
  // symlink_status looks at a link itself instead of following it, so a link is refused as not
  // regular.
  const fs::file_status status = fs::symlink_status(path, error);
  // A name without a folder part is checked against ".".
  if (status.type() == fs::file_type::not_found) {
    if (!fs::is_directory(FolderOf(path), error)) {
      return OutputFileProblem{Kind::kNoFolder,
                               "its folder " + FolderOf(path).string() + " is not there"};
    }
    return std::nullopt;
  }
  // Tested only after not_found, since a missing target may come with an error set too.
  if (error) return OutputFileProblem{Kind::kSystem, error.message()};
  if (status.type() != fs::file_type::regular) {
    return OutputFileProblem{Kind::kNotRegular, KindOf(status.type())};
  }
  if (!replace) return OutputFileProblem{Kind::kExists, "exists"};
  return std::nullopt;
}

bool SameOutputFile(const fs::path& a, const fs::path& b) {
  std::error_code error;
  // equivalent is asked only when both exist; if that fails, the names are compared instead.
  if (fs::exists(a, error) && fs::exists(b, error)) {
    const bool same = fs::equivalent(a, b, error);
    if (!error) return same;
  }
  // Errors here are not reported; the two resolved names are compared as they come back.
  const fs::path left = fs::weakly_canonical(fs::absolute(a, error), error);
  const fs::path right = fs::weakly_canonical(fs::absolute(b, error), error);
  return left == right;
}

}  // namespace quorv
