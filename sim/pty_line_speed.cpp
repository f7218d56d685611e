#include <termios.h>

#include "sim/pty_server.h"

namespace quorv {

std::uint32_t PtyLineSpeed(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return 0;
  // On Linux the master's settings are the slave's: what the host set there.
  switch (cfgetospeed(&tio)) {
    case B1200:
      return 1200;
    case B2400:
      return 2400;
    case B4800:
      return 4800;
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    case B57600:
      return 57600;
    case B115200:
      return 115200;
    case B230400:
      return 230400;
    default:
      return 0;
  }
}

}  // namespace quorv
