// The ttys this process holds exclusively, with the settings each had before
// it was opened, kept where a signal handler can reach them: a process ended
// at once by a second signal must still give every tty back as it found it,
// or a pseudo-terminal (which outlives its slave's last close) stays refused
// to every later non-root open. Process-wide, because the handler cannot
// reach the links. POSIX only.
#pragma once

#include <termios.h>

namespace quorv {

// Adds an open tty and its settings before the open, and whether the open set
// the driver's low-latency flag (to be cleared again). Never fails: the
// registry grows by blocks allocated here, outside any signal handler.
void RememberHeldTty(int fd, const termios& before, bool lowLatencySet = false);

// Takes the tty out again, before its descriptor is closed.
void ForgetHeldTty(int fd);

// Gives up the exclusive flag of every tty still held and puts back its
// settings (and clears a low-latency flag the open set). Safe in a signal
// handler: no lock, no allocation, only ioctl() and tcsetattr(), and a tty being added or taken out
// at that moment is either done whole or left alone.
void ReleaseHeldTtys() noexcept;

}  // namespace quorv
