// Finds the serial ports that `watch` runs on: ports named by paths or glob
// patterns, looked at again and again (twice a second), each handed out once
// per time it is plugged in.
//
// Looking is polling on purpose: the ports to watch may be symbolic links in
// any folder (a station's own names, a simulator's links), which device
// notifications do not report, and two looks a second cost nothing beside a
// probe's update. A port counts as plugged in again when what its path leads
// to changed (another device node or link), or when it went away between looks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorv::cli {

// What a path leads to: a replugged adapter or a new pseudo-terminal gives
// another identity under the same name.
struct PortIdentity {
  std::uint64_t nameDevice = 0;  // the path itself (a symbolic link is a file of its own)
  std::uint64_t nameInode = 0;
  // A symbolic link made anew may get the inode number of the one removed
  // before it, never its change time. (Not used for device nodes: a tty's
  // times move as it is used.)
  std::int64_t linkChangeNs = 0;
  std::uint64_t targetDevice = 0;  // what it leads to
  std::uint64_t targetInode = 0;
  std::uint64_t targetRdev = 0;
  bool operator==(const PortIdentity&) const = default;
};

// The ports watched when no -p is given: those USB serial adapters provide.
std::vector<std::string> DefaultWatchPatterns();

// The paths that `patterns` name now, with their identities, sorted. A
// pattern without wildcards names its path when it exists; a path whose link
// leads nowhere is not there.
std::map<std::string, PortIdentity> LookForPorts(const std::vector<std::string>& patterns);

// Why what `path` leads to cannot be a serial port ("a directory", "a
// character device that is not a terminal"); nothing when it is a terminal,
// or when that cannot be told (the run then says what is wrong with it).
std::optional<std::string> WhyNotASerialPort(const std::string& path);

class PortWatcher {
 public:
  // `onIgnored` hears "PATH: why" once for each path that a pattern matches
  // but that cannot be a serial port, each time it appears.
  explicit PortWatcher(std::vector<std::string> patterns,
                       std::function<void(const std::string&)> onIgnored = {})
      : patterns_(std::move(patterns)), onIgnored_(std::move(onIgnored)) {}

  // Looks at the ports now present and returns those to run now: seen on
  // this look and the one before with the same identity (a new device node
  // gets its owner and mode a moment after it appears), not run yet since
  // they were plugged in, and with no run of theirs still going. Each
  // returned port is busy until Done. What cannot be a serial port (a
  // folder, a file, /dev/null) is never run.
  std::vector<std::string> Look() { return Take(SerialPortsOnly(LookForPorts(patterns_))); }
  // The run on `port` has ended.
  void Done(const std::string& port);

  // Look's decision on a given set of present ports.
  std::vector<std::string> Take(const std::map<std::string, PortIdentity>& present);

 private:
  struct Port {
    PortIdentity identity;
    bool settled = false;    // seen with this identity on two looks in a row
    bool handedOut = false;  // run since it was plugged in
    bool busy = false;       // its run still goes on
    bool gone = false;       // went away during its run
  };
  struct Verdict {
    PortIdentity identity;
    bool serial;
  };
  // `present` without what cannot be a serial port. Each path is judged once
  // per identity: telling may take an open, and the line goes out once.
  std::map<std::string, PortIdentity> SerialPortsOnly(std::map<std::string, PortIdentity> present);

  std::vector<std::string> patterns_;
  std::function<void(const std::string&)> onIgnored_;
  std::map<std::string, Verdict> verdicts_;
  std::map<std::string, Port> ports_;
};

}  // namespace quorv::cli
