/*
 * Decides which watched ports to run and when. LookForPorts turns the patterns into present paths
 * with their identities, from the system's port list on Windows and through glob, lstat and stat
 * elsewhere. SerialPortsOnly drops what cannot be a serial port and remembers each path's verdict
 * per identity. Take compares the result with what earlier looks left in `ports_` and hands out a
 * port once it has been seen twice in a row unchanged. Done ends a handed-out port's run, so the
 * calls go Look again and again, with one Done for each port returned.
 */
#include "cli/port_watcher.h"

#ifdef _WIN32
#include "link/port_catalogue.h"
#else
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#endif

namespace quorv::cli {

#ifdef _WIN32

std::vector<std::string> DefaultWatchPatterns() {
  return {"COM*"};
}

// The ports the system lists now; a pattern is a name, or a name's start and '*'.
std::map<std::string, PortIdentity> LookForPorts(const std::vector<std::string>& patterns) {
  std::map<std::string, PortIdentity> found;
  const std::vector<PortInfo> present = ListSerialPorts();
  for (const std::string& pattern : patterns) {
    // A trailing '*' is the only wildcard: "COM*" takes every listed path that starts with "COM";
    // any other pattern must equal the path.
    const bool prefix = !pattern.empty() && pattern.back() == '*';
    const std::string start = prefix ? pattern.substr(0, pattern.size() - 1) : pattern;
    for (const PortInfo& port : present) {
      if (prefix ? port.path.compare(0, start.size(), start) == 0 : port.path == pattern) {
        // Every identity here is the same default value, so Take sees a port as plugged in again
        // only when some look misses it.
        found[port.path] = PortIdentity{};
      }
    }
  }
  return found;
}

// The system lists nothing but serial ports.
std::optional<std::string> WhyNotASerialPort(const std::string&) {
  return std::nullopt;
}

#else

std::vector<std::string> DefaultWatchPatterns() {
  return {"/dev/ttyUSB*", "/dev/ttyACM*"};
}

std::map<std::string, PortIdentity> LookForPorts(const std::vector<std::string>& patterns) {
  std::map<std::string, PortIdentity> found;
  for (const std::string& pattern : patterns) {
    glob_t matches{};
    // GLOB_NOCHECK: a name without wildcards comes back as it is, present or not.
    if (glob(pattern.c_str(), GLOB_NOCHECK, nullptr, &matches) == 0) {
      for (std::size_t i = 0; i < matches.gl_pathc; ++i) {
        const std::string path = matches.gl_pathv[i];
        struct stat name {};
        struct stat target {};
        // lstat describes the name itself and stat follows links, so a missing path or a link that
        // leads nowhere is left out.
        if (lstat(path.c_str(), &name) != 0 || stat(path.c_str(), &target) != 0) continue;
        PortIdentity& identity = found[path];
        identity.nameDevice = static_cast<std::uint64_t>(name.st_dev);
        identity.nameInode = static_cast<std::uint64_t>(name.st_ino);
        // Only a symbolic link gets a change time, in nanoseconds: 5 s and 20 ns give 5000000020.
        // A device node keeps 0.
        if (S_ISLNK(name.st_mode)) {
          identity.linkChangeNs =
              std::int64_t{name.st_ctim.tv_sec} * 1000000000 + name.st_ctim.tv_nsec;
        }
        identity.targetDevice = static_cast<std::uint64_t>(target.st_dev);
        identity.targetInode = static_cast<std::uint64_t>(target.st_ino);
        identity.targetRdev = static_cast<std::uint64_t>(target.st_rdev);
      }
    }
    globfree(&matches);
  }
  return found;
}

std::optional<std::string> WhyNotASerialPort(const std::string& path) {
  struct stat target {};
  if (stat(path.c_str(), &target) != 0) return std::nullopt;
  if (S_ISDIR(target.st_mode)) return "a directory";
  if (S_ISREG(target.st_mode)) return "a regular file";
  if (S_ISFIFO(target.st_mode)) return "a FIFO";
  if (S_ISSOCK(target.st_mode)) return "a socket";
  // stat follows links, so this covers block devices and any other type not named above.
  if (!S_ISCHR(target.st_mode)) return "not a character device";
  static const std::string kNotATerminal = "a character device that is not a terminal";
  // The device's class, where the system says it, needs no open: opening
  // some devices does something (a watchdog starts counting).
  const std::string classLink = "/sys/dev/char/" + std::to_string(major(target.st_rdev)) + ":" +
                                std::to_string(minor(target.st_rdev)) + "/subsystem";
  char linked[PATH_MAX];
  // readlink writes no terminating zero, so only `length` bytes are used. A failure or an empty
  // result falls through to opening the device.
  const ssize_t length = readlink(classLink.c_str(), linked, sizeof linked - 1);
  if (length > 0) {
    const std::string cls(linked, static_cast<std::size_t>(length));
    // The class is the link target's last component: "../../class/tty" gives "tty". A target
    // without '/' is compared whole.
    return cls.substr(cls.rfind('/') + 1) == "tty" ? std::nullopt
                                                   : std::optional<std::string>(kNotATerminal);
  }
  // Not listed there (a pseudo-terminal, another system): ask the device.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const bool terminal = isatty(fd) != 0;
  close(fd);
  return terminal ? std::nullopt : std::optional<std::string>(kNotATerminal);
}

#endif

std::map<std::string, PortIdentity> PortWatcher::SerialPortsOnly(
    std::map<std::string, PortIdentity> present) {
  // Verdicts of paths absent now are forgotten, so a path that comes back is judged again and its
  // line is heard again.
  for (auto it = verdicts_.begin(); it != verdicts_.end();) {
    it = present.count(it->first) != 0 ? std::next(it) : verdicts_.erase(it);
  }
  for (auto it = present.begin(); it != present.end();) {
    const auto [path, identity] = *it;
    auto verdict = verdicts_.find(path);
    // Judged only when new or when its identity changed; otherwise the stored verdict stands.
    if (verdict == verdicts_.end() || !(verdict->second.identity == identity)) {
      const std::optional<std::string> why = WhyNotASerialPort(path);
      if (why && onIgnored_) onIgnored_(path + ": " + *why);
      verdict = verdicts_.insert_or_assign(path, Verdict{identity, !why}).first;
    }
    it = verdict->second.serial ? std::next(it) : present.erase(it);
  }
  return present;
}

std::vector<std::string> PortWatcher::Take(const std::map<std::string, PortIdentity>& present) {
  for (auto it = ports_.begin(); it != ports_.end();) {
    if (present.count(it->first) != 0) {
      ++it;
    } else if (it->second.busy) {
      it->second.gone = true;  // forgotten once its run ends
      ++it;
    } else {
      // Absent and idle: forgotten at once, so its return counts as a new plug-in.
      it = ports_.erase(it);
    }
  }
  std::vector<std::string> ready;
  for (const auto& [path, identity] : present) {
    auto [it, added] = ports_.try_emplace(path);
    Port& port = it->second;
    // New, back after going away, or leading elsewhere: it starts over unsettled and not handed
    // out. It keeps `busy`, so a replug during a run waits for that run's Done.
    if (added || port.gone || port.identity != identity) {
      port = Port{identity, false, false, port.busy, false};  // plugged in (again)
      continue;
    }
    port.settled = true;
    // On a port's first look it is only recorded; on the second look with the same identity it is
    // returned; on the third it is skipped because it was handed out.
    if (port.handedOut || port.busy) continue;
    port.handedOut = true;
    port.busy = true;
    ready.push_back(path);
  }
  return ready;
}

void PortWatcher::Done(const std::string& port) {
  const auto it = ports_.find(port);
  // An unknown port does nothing.
  if (it == ports_.end()) return;
  it->second.busy = false;
  // A port that went away during its run is dropped only now that the run has ended.
  if (it->second.gone) ports_.erase(it);
}

}  // namespace quorv::cli
