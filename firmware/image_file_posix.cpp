#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "firmware/image_file.h"

namespace quorv {
namespace {

// What a file other than a regular one is, for the message that refuses it.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a FIFO";
  if (S_ISSOCK(mode)) return "is a socket";
  if (S_ISCHR(mode)) return "is a character device";
  if (S_ISBLK(mode)) return "is a block device";
  return "is not a regular file";
}

std::string UserName() {
  const uid_t uid = geteuid();
  if (const passwd* pw = getpwuid(uid); pw != nullptr && pw->pw_name != nullptr) {
    return pw->pw_name;
  }
  return "uid " + std::to_string(uid);
}

std::string OpenProblem(const std::filesystem::path& path, int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return "no such file";
    case EACCES:
    case EPERM:
      return "permission denied for user " + UserName();
    case EISDIR:
      return "is a directory";
    case ENXIO: {
      // A socket (or a FIFO without writer, which O_NONBLOCK avoids for reading).
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0) return KindOf(st.st_mode);
      break;
    }
    default:
      break;
  }
  return std::string("cannot open: ") + std::strerror(error);
}

}  // namespace

OpenedImageFile OpenImageFile(const std::filesystem::path& path) {
  OpenedImageFile opened;
  if (path.empty()) {
    opened.problem = "no file name";
    return opened;
  }
  // O_NONBLOCK: opening a FIFO must not wait for a writer; fstat then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    opened.problem = OpenProblem(path, errno);
    return opened;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    opened.problem = std::string("cannot examine: ") + std::strerror(errno);
    ::close(fd);
    return opened;
  }
  if (!S_ISREG(st.st_mode)) {
    opened.problem = KindOf(st.st_mode);
    ::close(fd);
    return opened;
  }
  // A regular file reads the same blocking or not; clear the flag for stdio.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  opened.file = ::fdopen(fd, "rb");
  if (opened.file == nullptr) {
    opened.problem = std::string("cannot open: ") + std::strerror(errno);
    ::close(fd);
    return opened;
  }
  opened.length = static_cast<std::uint64_t>(st.st_size);
  return opened;
}

}  // namespace quorv
