// Qt for the window tests: one application object on the offscreen platform
// (no display needed), and helpers that find and answer modal windows.
#pragma once

#include <QApplication>
#include <QString>
#include <functional>
#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace quorv::test {

// The process's QApplication, created on first use; the offscreen platform
// unless QT_QPA_PLATFORM names another.
QApplication& EnsureApplication();

// Calls `handle` on every visible top-level widget every few milliseconds
// while alive, so that modal boxes opened by a handler can be answered.
class ModalWatcher {
 public:
  explicit ModalWatcher(std::function<void(QWidget*)> handle);
  ~ModalWatcher();
  ModalWatcher(const ModalWatcher&) = delete;
  ModalWatcher& operator=(const ModalWatcher&) = delete;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace quorv::test
