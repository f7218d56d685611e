#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "firmware/output_file.h"

namespace quorv {
namespace {

namespace fs = std::filesystem;
using Kind = OutputFileProblem::Kind;

OutputFileProblem SystemProblem(int error) {
  return OutputFileProblem{Kind::kSystem, std::strerror(error)};
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The mode a file created the ordinary way would get.
mode_t CreationMode() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return 0666 & ~mask;
}

// Moves `from` to `to`; without `replace` never over a file that is there.
int RenameInto(const std::string& from, const fs::path& to, bool replace) {
  if (replace) return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link cannot replace anything either.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the rename itself already took place
  ::close(fd);
}

}  // namespace

std::optional<OutputFileProblem> WriteOutputFile(const fs::path& path, std::string_view bytes,
                                                 bool replace) {
  if (auto problem = CheckOutputFile(path, replace)) return problem;
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // Hidden and unmistakable, in the target's folder so that the rename stays
  // on one file system; mkstemp creates it exclusively.
  std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return SystemProblem(errno);
  auto fail = [&](int error) {
    ::unlink(temporary.c_str());
    return SystemProblem(error);
  };
  if (::fchmod(fd, CreationMode()) != 0 || !WriteAll(fd, bytes) || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(error);
  }
  if (::close(fd) != 0) return fail(errno);
  // The target may have changed while the bytes were produced.
  if (auto problem = CheckOutputFile(path, replace)) {
    ::unlink(temporary.c_str());
    return problem;
  }
  if (const int error = RenameInto(temporary, path, replace); error != 0) {
    if (error == EEXIST) {
      ::unlink(temporary.c_str());
      return OutputFileProblem{Kind::kExists, "exists"};
    }
    return fail(error);
  }
  SyncFolder(folder);
  return std::nullopt;
}

}  // namespace quorv
