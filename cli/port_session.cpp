#include "cli/port_session.h"

#include <chrono>
#include <string>

#include "cli/frame_trace.h"
#include "cli/text_output.h"
#include "link/big_endian.h"
#include "link/link_startup.h"
#include "link/network_device.h"
#include "loader/commands.h"

namespace quorv::cli {
namespace {

constexpr const char* kConnecting = "Connecting to Quorv Loader ...";
constexpr const char* kConnectPassed = "Connecting to Quorv Loader passed!";
constexpr const char* kConnectFailed = "Connecting to Quorv loader failed!";

// What the last of the connect attempts met. The status meaning alone speaks
// of one exchange, while connecting tries every line speed before it can
// identify the probe.
std::string ConnectFailureDetail(StatusCode rc, bool linkOpened, int attempts,
                                 const LoaderLink& link) {
  const std::string tries = attempts == 1 ? "1 attempt" : std::to_string(attempts) + " attempts";
  if (rc == kLoaderBusy) return "the loader answered but stayed busy in " + tries;
  // A loader did answer: it named a speed that the port refused or it then kept quiet at.
  if (rc == kLinkSpeedSwitchFailed && link.namedSpeed != 0) {
    const std::string named = "the loader named " + std::to_string(link.namedSpeed) + " bit/s";
    return named + (link.namedSpeedRefused ? ", which the port refused"
                                           : " and did not answer at that speed") +
           ", in " + tries;
  }
  if (!linkOpened) return "no loader answered at any line speed in " + tries;
  return "the loader answered at start-up but not to identify, in " + tries;
}

// One failed connect attempt, so that a silent port shows how far it has come.
std::string AttemptText(StatusCode rc, std::uint32_t speed, int attempt, int attempts) {
  const std::string what = rc == kLoaderBusy ? "the loader is busy" : "no answer";
  return what + " at " + std::to_string(speed) + " bit/s, attempt " + std::to_string(attempt) +
         " of " + std::to_string(attempts);
}

// The flash address in the last request, when that request was a memory command.
std::optional<std::uint32_t> LastMemoryAddress(const LoaderLink& link) {
  const auto& request = link.loaderRequest;
  switch (request[0]) {
    case CMD_READ_MEMORY:
    case CMD_ERASE_SECTOR:
    case CMD_PROGRAM_MEMORY:
      return ReadU32BE(&request[1]);
    default:
      return std::nullopt;
  }
}

// A raw network port: the server fixes the line speed, so no search can find another.
bool RawNetworkPort(const std::string& port) {
  const auto name = ParseNetworkPortName(port);
  return name && name->mode == NetworkMode::kRawTcp;
}

// What an identify found, for its log line.
std::string IdentityNote(const ProbeIdentity& identity) {
  return "serial " + Printable(identity.serialNumber) + ", firmware " +
         FormatVersion(identity.firmwareVersion) + ", logic " + FormatVersion(identity.logicVersion);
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
  ui_.SetStatusText(kConnecting);
  ui_.SetConnecting(true);
  struct ConnectEnd {
    ConsoleUi& ui;
    ~ConnectEnd() { ui.SetConnecting(false); }
  } connectEnd{ui_};
  StatusCode rc = kLinkNoReply;
  bool linkOpened = false;  // in the last attempt
  const auto start = std::chrono::steady_clock::now();
  auto identifyStart = start;
  int attempt = 0;
  for (; attempt < global_.attempts; ++attempt) {
    if (StopRequested(link_)) break;
    rc = LinkOpenDevice(link_, port_, global_.speed);
    if (rc == kPortOpenFailed && link_.lastOpenFailure.kind != PortOpenError::kNone) {
      // Missing, forbidden or taken: trying again cannot help.
      ui_.LogTimed("connect", false, start, "the port cannot be opened");
      ui_.SetStatusText(kConnectFailed);
      return OpenFailure(link_.lastOpenFailure, port_);
    }
    linkOpened = rc == kOk;
    identifyStart = std::chrono::steady_clock::now();
    if (rc == kOk && StopRequested(link_)) rc = kStopped;
    if (rc == kOk) rc = LoaderIdentify(link_, identity_);
    if (rc == kOk) break;
    LinkClose(link_);
    if (rc == kStopped || StopRequested(link_)) break;
    ui_.ShowAttempt(AttemptText(rc, global_.speed, attempt + 1, global_.attempts));
  }
  ui_.ClearAttempt();

  if (StopRequested(link_) && rc != kOk) {
    // Nothing that changes the probe was sent: it is as it was.
    LinkClose(link_);
    ui_.LogTimed("connect", false, start, "stopped");
    ui_.SetStatusText(kConnectFailed);
    Failure failure = StatusFailure(kExitProbeOperation, "connecting", kStopped);
    failure.detail = "stopped before anything on the probe changed";
    return failure;
  }
  if (rc != kOk) {
    ui_.LogTimed("connect", false, start, std::to_string(global_.attempts) + " attempts");
    ui_.SetStatusText(kConnectFailed);
    Failure failure = StatusFailure(kExitNoProbe, "connecting", rc);
    failure.detail = ConnectFailureDetail(rc, linkOpened, global_.attempts, link_);
    failure.hint =
        rc == kLoaderBusy         ? "reset the probe and try again"
        : link_.namedSpeedRefused ? "ask for another line speed with -s"
        : RawNetworkPort(port_) && !linkOpened
            ? "a tcp:// port runs at the one speed given with -s (now " +
                  std::to_string(global_.speed) +
                  " bit/s): give the speed the server's line and the loader use"
            : "check that the probe is powered, runs its boot loader and is cabled to this port";
    return failure;
  }
  if (identity_.loaderVersion == 0) {
    LinkClose(link_);
    ui_.LogTimed("identify", false, identifyStart, "no probe identity");
    ui_.SetStatusText(kConnectFailed);
    return MakeFailure(kExitNoProbe, "connecting", "There is no Quorvex connected!",
                       "the device on this port answered but gave no probe identity");
  }
  ui_.LogTimed("connect", true, start,
               std::to_string(link_.speed) + " bit/s, attempt " + std::to_string(attempt + 1));
  ui_.LogTimed("identify", true, identifyStart, IdentityNote(identity_));
  ui_.SetStatusText(kConnectPassed);
  return std::nullopt;
}

std::optional<Failure> PortSession::Identify(const std::string& step) {
  const auto start = std::chrono::steady_clock::now();
  const StatusCode rc = LoaderIdentify(link_, identity_);
  ui_.LogTimed("identify", rc == kOk, start, rc == kOk ? IdentityNote(identity_) : "");
  if (rc != kOk) return OperationFailure(step, rc);
  return std::nullopt;
}

Failure PortSession::OperationFailure(const std::string& step, StatusCode status) const {
  Failure failure = StatusFailure(ExitForOperation(status), step, status);
  // An image problem is found before any command is sent, and a stop comes
  // between commands: no address belongs to either.
  if (status != kImageBad && status != kStopped) failure.address = LastMemoryAddress(link_);
  return failure;
}

}  // namespace quorv::cli
