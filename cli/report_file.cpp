#include "cli/report_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorv::cli {
namespace {

std::atomic<bool> lineLost{false};

#ifdef _WIN32
int OpenAppend(const char* path) {
  return ::_open(path, _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, 0644);
}
bool WriteWhole(int fd, bool /*regular*/, const std::string& text) {
  return ::_write(fd, text.data(), static_cast<unsigned>(text.size())) ==
             static_cast<int>(text.size()) &&
         ::_commit(fd) == 0;
}
void CloseFile(int fd) {
  ::_close(fd);
}
#else
// Never blocks: a FIFO that no program reads fails with ENXIO instead of
// waiting for a reader, and a terminal does not become the controlling one.
// Writes then block again, so that a line is never cut by a full pipe.
int OpenAppend(const char* path) {
  const int fd =
      ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// A file system or device that cannot sync (a pipe, /dev/null) loses nothing by it.
bool Synced(int fd) {
  if (::fsync(fd) == 0) return true;
  // NOLINTNEXTLINE(misc-redundant-expression): ENOTSUP is EOPNOTSUPP on Linux only.
  return errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EROFS;
}

// One write() per line under O_APPEND puts each line at the end whole; the
// lock also keeps out writers on file systems where appends are not atomic
// (NFS). fsync before the lock is released: the line is on the disk once the
// probe is reported done. A line cut short (a full disk, a file size limit) is
// cut off again, so that the next line does not continue half of this one.
bool WriteWhole(int fd, bool regular, const std::string& text) {
  ::flock(fd, LOCK_EX);
  struct stat before {};
  const bool sized = regular && ::fstat(fd, &before) == 0;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  bool ok = written == text.size();
  if (!ok && written > 0 && sized) {
    [[maybe_unused]] const int ignored = ::ftruncate(fd, before.st_size);
  }
  if (ok && regular) ok = Synced(fd);
  ::flock(fd, LOCK_UN);
  return ok;
}
void CloseFile(int fd) {
  ::close(fd);
}
#endif

}  // namespace

ReportFile::~ReportFile() {
  if (fd_ >= 0) CloseFile(fd_);
}

std::string ReportFile::Open(const std::string& path) {
  if (path == "-") {
    toStdout_ = true;
    return {};
  }
  const std::string what = "the report file " + path;
  fd_ = OpenAppend(path.c_str());
  const int error = errno;
#ifndef _WIN32
  if (fd_ < 0 && error == ENXIO) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
      return what + " is a FIFO that no program reads";
    }
  }
#endif
  if (fd_ < 0) return "cannot open " + what + ": " + std::strerror(error);
#ifndef _WIN32
  // Lines go to a file, or through a FIFO or a device such as /dev/null or a
  // terminal; appending to a block device or the like would wreck it.
  struct stat st {};
  const bool known = ::fstat(fd_, &st) == 0;
  regular_ = known && S_ISREG(st.st_mode);
  if (!regular_ && !(known && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)))) {
    CloseFile(fd_);
    fd_ = -1;
    return what + " is not a file, a FIFO or a character device";
  }
#endif
  return {};
}

std::string ReportLineText(const nlohmann::json& line) {
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool ReportFile::Append(const nlohmann::json& line) {
  const std::string text = ReportLineText(line);
  std::lock_guard lock(mutex_);
  bool ok = false;
  if (toStdout_) {
    ok = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  } else if (fd_ >= 0) {
    ok = WriteWhole(fd_, regular_, text);
  }
  if (!ok) lineLost = true;
  return ok;
}

std::string HostName() {
#ifdef _WIN32
  // Winsock's gethostname fails until WSAStartup has run, which only a
  // network port does; the system's own call needs nothing started.
  char name[256] = {};
  DWORD size = sizeof name;
  if (!::GetComputerNameExA(ComputerNameDnsHostname, name, &size)) return "unknown";
  return name;
#else
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "unknown";
  return name;
#endif
}

bool ReportLineLost() {
  return lineLost;
}

}  // namespace quorv::cli
