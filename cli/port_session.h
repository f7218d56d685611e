// One probe on one port: its link, its window services (which keep the steps' progress memory)
// and what it said about itself. Each port's session lives on its own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/console_ui.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "link/loader_link.h"
#include "loader/identity.h"

namespace quorv::cli {

class PortSession {
 public:
  // `prefixLines`: put the port in front of every progress line (several ports).
  // `row`: the port's live line when several ports share a terminal.
  PortSession(std::string port, const GlobalOptions& global, Console& console, ProgressStyle style,
              bool prefixLines, std::size_t row = 0);
  ~PortSession();
  PortSession(const PortSession&) = delete;
  PortSession& operator=(const PortSession&) = delete;

  // The Connect of the dialog: up to --attempts tries, each opening the link
  // and identifying the probe, the link closed after every failed try. A port
  // that cannot be opened at all ends the tries at once (exit status 6).
  // Identifying as loader version 0 means no probe is there (exit status 3).
  std::optional<Failure> Connect();

  // The log line of an identify begun at `start`; `identity` none when it failed.
  void LogIdentify(std::chrono::steady_clock::time_point start,
                   const std::optional<ProbeIdentity>& identity);

  // A line of its own about this port ("PORT: text"), whatever the progress style.
  void Note(const std::string& text) { console_.Line(port_ + ": " + text); }

  const std::string& port() const { return port_; }
  LoaderLink& link() { return link_; }
  const LoaderLink& link() const { return link_; }
  ConsoleUi& ui() { return ui_; }
  const ProbeIdentity& identity() const { return identity_; }
  const GlobalOptions& global() const { return global_; }

 private:
  std::string port_;
  const GlobalOptions& global_;
  Console& console_;
  ConsoleUi ui_;
  LoaderLink link_;
  ProbeIdentity identity_;
};

}  // namespace quorv::cli
