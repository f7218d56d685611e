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
#include <unistd.h>
#endif

namespace quorv::cli {
namespace {

std::atomic<bool> lineLost{false};

#ifdef _WIN32
int OpenAppend(const char* path) {
  return ::_open(path, _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, 0644);
}
bool WriteWhole(int fd, const std::string& text) {
  return ::_write(fd, text.data(), static_cast<unsigned>(text.size())) ==
             static_cast<int>(text.size()) &&
         ::_commit(fd) == 0;
}
void CloseFile(int fd) {
  ::_close(fd);
}
#else
int OpenAppend(const char* path) {
  return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}
// One write() per line under O_APPEND puts each line at the end whole; the
// lock also keeps out writers on file systems where appends are not atomic
// (NFS). fsync before the lock is released: the line is on the disk once the
// probe is reported done.
bool WriteWhole(int fd, const std::string& text) {
  ::flock(fd, LOCK_EX);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool ok = written == text.size() && ::fsync(fd) == 0;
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
  fd_ = OpenAppend(path.c_str());
  if (fd_ < 0) return "cannot open the report file " + path + ": " + std::strerror(errno);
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
    ok = WriteWhole(fd_, text);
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
