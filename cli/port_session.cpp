#include "cli/port_session.h"

#include <chrono>
#include <string>

#include "actions/probe_connect.h"
#include "cli/frame_trace.h"
#include "cli/text_output.h"
#include "link/link_startup.h"
#include "link/network_device.h"
#include "ui/step_texts.h"

namespace quorv::cli {
namespace {

// A raw network port: the server fixes the line speed, so no search can find another.
bool RawNetworkPort(const std::string& port) {
  const auto name = ParseNetworkPortName(port);
  return name && name->mode == NetworkMode::kRawTcp;
}

// One failed connect attempt, so that a silent port shows how far it has come.
// An attempt opens the port and looks for the loader at the speed asked for,
// then at every speed from the lowest up: "no answer" means at none of them.
std::string AttemptText(StatusCode rc, const std::string& port, std::uint32_t speed, int attempt,
                        int attempts) {
  std::string text =
      "attempt " + std::to_string(attempt) + " of " + std::to_string(attempts) + ": ";
  if (rc == kLoaderBusy) return text + "the loader answered but is busy";
  if (rc != kLinkNoReply) return text + std::string(StatusMeaning(rc));
  if (RawNetworkPort(port)) {
    return text + "no answer at " + std::to_string(speed) + " bit/s, the server's line speed";
  }
  return text + "no answer at any line speed from " + std::to_string(LINK_SPEEDS.front()) + " to " +
         std::to_string(LINK_SPEEDS.back()) + " bit/s";
}

// What an identify found, for its log line.
std::string IdentityNote(const ProbeIdentity& identity) {
  return "serial " + Printable(identity.serialNumber) + ", firmware " +
         FormatVersion(identity.firmwareVersion) + ", logic " +
         FormatVersion(identity.logicVersion);
}

}  // namespace

PortSession::PortSession(std::string port, const GlobalOptions& global, Console& console,
                         ProgressStyle style, bool prefixLines, std::size_t row)
    : port_(std::move(port)),
      global_(global),
      console_(console),
      ui_(console, style, prefixLines ? port_ + ": " : std::string(), row) {
  NetworkDeviceOptions network;
  network.rawSpeed = global.speed;  // tcp://: the server's fixed line speed
  const std::uint32_t startMs = link_.clock->TickMs();
  if (global.trace) {
    link_.onFrame = [this, startMs](const FrameTrace& frame) {
      console_.Line(FormatTraceLine(port_, frame, startMs, link_.speed));
    };
    network.onTelnet = [this, startMs](bool sent, const std::string& text) {
      console_.Line(FormatTelnetTraceLine(port_, sent, text, link_.clock->TickMs(), startMs));
    };
    link_.onDeviceNote = [this, startMs](const std::string& text) {
      console_.Line(FormatDeviceTraceLine(port_, text, link_.clock->TickMs(), startMs));
    };
  }
  link_.opener = NetworkCapableOpener(std::move(network));
}

PortSession::~PortSession() {
  LinkClose(link_);
  ui_.FinishBar();
}

std::optional<Failure> PortSession::Connect() {
  ui_.SetStatusText(kConnectingText);
  ui_.SetConnecting(true);
  struct ConnectEnd {
    ConsoleUi& ui;
    ~ConnectEnd() { ui.SetConnecting(false); }
  } connectEnd{ui_};
  const auto start = std::chrono::steady_clock::now();
  ConnectPolicy policy;
  policy.attempts = global_.attempts;
  policy.giveUpWhenPortFails = true;
  policy.open = [this](LoaderLink& link) { return LinkOpenDevice(link, port_, global_.speed); };
  policy.onFailedAttempt = [this](StatusCode rc, int attempt) {
    ui_.ShowAttempt(AttemptText(rc, port_, global_.speed, attempt, global_.attempts));
  };
  const ConnectResult result = ConnectProbe(link_, policy);
  ui_.ClearAttempt();
  if (result.Connected()) {
    identity_ = *result.identity;
    ui_.LogTimed(
        "connect", true, start,
        std::to_string(link_.speed) + " bit/s, attempt " + std::to_string(result.attempts));
    LogIdentify(result.identifyStart, identity_);
    ui_.SetStatusText(kConnectPassedText);
    return std::nullopt;
  }
  ui_.SetStatusText(kConnectFailedText);
  const ActionFailure& failed = *result.failure;
  if (result.portFailed) {
    ui_.LogTimed("connect", false, start, "the port cannot be opened");
    return OpenFailure(failed.openFailure, port_);
  }
  if (failed.status == kStopped) {
    // Nothing that changes the probe was sent: it is as it was.
    ui_.LogTimed("connect", false, start, "stopped");
    Failure failure = StatusFailure(kExitProbeOperation, failed.step, kStopped);
    failure.detail = failed.detail;
    return failure;
  }
  if (result.noProbe) {
    ui_.LogTimed("identify", false, result.identifyStart, "no probe identity");
    return MakeFailure(kExitNoProbe, "connecting", kNoProbeText, failed.detail);
  }
  ui_.LogTimed("connect", false, start, AttemptCount(result.attempts));
  // The status code's own meaning speaks of the three tries of one exchange:
  // the detail tells the connect attempts instead.
  Failure failure = StatusFailure(kExitNoProbe, failed.step, failed.status);
  failure.meaning = failed.detail;
  failure.hint =
      failed.status == kLoaderBusy ? "reset the probe and try again"
      : link_.namedSpeedRefused    ? "ask for another line speed with -s"
      : RawNetworkPort(port_) && !result.linkOpened
          ? "a tcp:// port runs at the one speed given with -s (now " +
                std::to_string(global_.speed) +
                " bit/s): give the speed the server's line and the loader use"
          : "check that the probe is powered, runs its boot loader and is cabled to this port";
  return failure;
}

void PortSession::LogIdentify(std::chrono::steady_clock::time_point start,
                              const std::optional<ProbeIdentity>& identity) {
  ui_.LogTimed("identify", identity.has_value(), start, identity ? IdentityNote(*identity) : "");
}

}  // namespace quorv::cli
