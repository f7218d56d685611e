// SIGINT, SIGTERM and SIGHUP in quorvsetup (POSIX): the first one closes the
// dialog as its close button does, so that an action in progress stops at
// its next safe point or finishes the step it must not cut before the window
// closes. A handler may not touch the window, so it only writes a byte to a
// pipe that the event loop watches. A second signal ends the process at
// once, after giving up the exclusive use of the serial port.
// On Windows nothing is installed.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace quorv {

class SignalClose : public QObject {
 public:
  // `close` is called in the event loop after the first signal; while it
  // returns false (no window open yet) it is called again shortly after.
  explicit SignalClose(std::function<bool()> close);
  ~SignalClose() override;
  SignalClose(const SignalClose&) = delete;
  SignalClose& operator=(const SignalClose&) = delete;

  // The first signal received, 0 while none was.
  static int Received();

 private:
  void CloseNow();

  std::function<bool()> close_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace quorv
