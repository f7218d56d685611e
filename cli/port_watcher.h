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
#include <map>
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

class PortWatcher {
 public:
  explicit PortWatcher(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}

  // Looks at the ports now present and returns those to run now: seen on
  // this look and the one before with the same identity (a new device node
  // gets its owner and mode a moment after it appears), not run yet since
  // they were plugged in, and with no run of theirs still going. Each
  // returned port is busy until Done.
  std::vector<std::string> Look() { return Take(LookForPorts(patterns_)); }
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
  std::vector<std::string> patterns_;
  std::map<std::string, Port> ports_;
};

}  // namespace quorv::cli
