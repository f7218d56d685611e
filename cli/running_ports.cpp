/*
 * Keeps, under one mutex, the live rows of running ports with their names and window services, so
 * a waiting thread notices each port ending and, after a stop signal, prints one line per attached
 * port saying what it is waiting for.
 */
#include "cli/running_ports.h"

#include "cli/interruption.h"

namespace quorv::cli {

void RunningPorts::Add(std::size_t row, std::string port) {
  std::lock_guard lock(mutex_);
  // operator[] creates the entry, so Add and Attach may come in either order.
  ports_[row].port = std::move(port);
}

void RunningPorts::Attach(std::size_t row, const ConsoleUi* ui) {
  std::lock_guard lock(mutex_);
  ports_[row].ui = ui;
}

void RunningPorts::Remove(std::size_t row) {
  std::lock_guard lock(mutex_);
  ports_.erase(row);
  changed_.notify_all();
}

std::size_t RunningPorts::Count() {
  std::lock_guard lock(mutex_);
  return ports_.size();
}

void RunningPorts::TellLocked(Console& console) {
  // The stopping lines go out once per object, and only after a stop signal.
  if (told_ || StopSignal() == 0) return;
  told_ = true;
  for (const auto& [row, entry] : ports_) {
    if (entry.ui != nullptr) {
      console.Line(entry.port + ": stopping: " + WaitDescription(entry.ui->Activity()));
    }
  }
}

void RunningPorts::WaitForChange(Console& console, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::size_t before = ports_.size();
  // Short waits: a signal handler cannot wake a condition variable.
  while (ports_.size() == before && StopSignal() == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    changed_.wait_for(lock, std::chrono::milliseconds(50));
  }
  TellLocked(console);
}

void RunningPorts::WaitAll(Console& console) {
  std::unique_lock lock(mutex_);
  TellLocked(console);
  // Each 50 ms wake also checks for a stop signal, since a handler cannot notify.
  while (!ports_.empty()) {
    changed_.wait_for(lock, std::chrono::milliseconds(50));
    TellLocked(console);
  }
}

}  // namespace quorv::cli
