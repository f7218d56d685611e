// The ports at work in one run, for the main thread: it waits for them and,
// after a stop request, says what each one still waits for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "cli/console.h"
#include "cli/console_ui.h"

namespace quorv::cli {

class RunningPorts {
 public:
  // A port's run is about to start; `row` names it in this run.
  void Add(std::size_t row, std::string port);
  // The port's window services while its session lives (nullptr once it ended).
  void Attach(std::size_t row, const ConsoleUi* ui);
  // The port's run ended, its lines written.
  void Remove(std::size_t row);
  std::size_t Count();

  // Waits up to `limit` for a run to end. Once a stop is requested, says
  // (once) what each port still at work waits for, one line per port.
  void WaitForChange(Console& console, std::chrono::milliseconds limit);
  // Waits until no port is at work, saying the same.
  void WaitAll(Console& console);

 private:
  void TellLocked(Console& console);

  struct Entry {
    std::string port;
    const ConsoleUi* ui = nullptr;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::size_t, Entry> ports_;
  bool told_ = false;
};

}  // namespace quorv::cli
