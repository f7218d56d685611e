#include "app/quorvsetup_dlg.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "actions/probe_connect.h"
#include "actions/probe_erase.h"
#include "actions/probe_netsetup.h"
#include "actions/probe_start.h"
#include "actions/probe_update.h"
#include "app/open_failure_text.h"
#include "firmware/image_catalogue.h"
#include "link/link_startup.h"
#include "loader/commands.h"
#include "loader/identity.h"
#include "logic/update_plan.h"
#include "logic/update_rules.h"
#include "netsetup/dotted_quad.h"
#include "ui/action_texts.h"
#include "ui/step_texts.h"

namespace quorv {
namespace {

constexpr int kConnectAttempts = 10;

}  // namespace

CQuorvsetupDlg::CQuorvsetupDlg(DialogView& view, DialogEnvironment environment)
    : view_(view),
      imageDirectory_(ResolveImageDirectory(environment.imageDirectory.value_or(""))),
      ports_(environment.ports ? std::move(*environment.ports) : PlatformPortEntries()),
      clock_(
          environment.clock ? *environment.clock : SystemClock(), [this] { view_.KeepAlive(); },
          [this] { return ConnectAbandoned(); }) {
  link_.clock = &clock_;
  link_.stopRequest = &stopRequest_;
  link_.opener = KeepAliveOpener(
      environment.opener ? std::move(environment.opener) : DeviceOpener(OpenSystemDevice),
      [this] { view_.KeepAlive(); }, [this] { return ConnectAbandoned(); });
}

CQuorvsetupDlg::~CQuorvsetupDlg() {
  LinkClose(link_);
}

// ---------------------------------------------------------------------------
// Dialog data exchange

bool CQuorvsetupDlg::UpdateData(bool saveAndValidate) {
  bool refused = false;
  DoDataExchange(saveAndValidate, refused);
  return !refused;
}

// Seven bound fields, always in this order: port list, speed list, IP box,
// serial text, subnet box, gateway box, MAC text. A refused take stops at the
// field that refused it; the fields read before keep their new values.
void CQuorvsetupDlg::DoDataExchange(bool take, bool& refused) {
  if (!take) {
    const bool portInList = m_portIndex >= 0 && m_portIndex < static_cast<int>(ports_.size());
    view_.SelectListEntry(kCtlPort, m_portIndex);
    if (!portInList && kPortListTakesTypedPaths) view_.SetListEditText(kCtlPort, m_portName);
    view_.SelectListEntry(kCtlSpeed, m_speedIndex);
    view_.SetControlText(kCtlIp, m_ipText);
    view_.LimitText(kCtlIp, static_cast<int>(kAddressMaxChars));
    view_.SetControlText(kCtlSerial, m_serialText);
    view_.SetControlText(kCtlSubnet, m_subnetText);
    view_.LimitText(kCtlSubnet, static_cast<int>(kAddressMaxChars));
    view_.SetControlText(kCtlGateway, m_gatewayText);
    view_.LimitText(kCtlGateway, static_cast<int>(kAddressMaxChars));
    view_.SetControlText(kCtlMac, m_macText);
    return;
  }

  const PortChoice port =
      ReadPortChoice(ports_, view_.SelectedListEntry(kCtlPort), view_.ListEditText(kCtlPort));
  m_portIndex = port.index;
  m_portName = port.path;
  m_speedIndex = view_.SelectedListEntry(kCtlSpeed);
  refused = !TakeAddressText(kCtlIp, m_ipText);
  if (refused) return;
  m_serialText = view_.ControlText(kCtlSerial);
  refused = !TakeAddressText(kCtlSubnet, m_subnetText);
  if (refused) return;
  refused = !TakeAddressText(kCtlGateway, m_gatewayText);
  if (refused) return;
  m_macText = view_.ControlText(kCtlMac);

  // 255.255.255.255 is refused too: its value is the parser's mark for "invalid".
  if (ParseDottedQuad(m_ipText) == -1) {
    ShowMessage(kInvalidIpText, kAppTitle, MsgButtons::kOkOnly, MsgIcon::kExclamation);
    view_.FocusControl(kCtlIp);
    refused = true;
  }
}

bool CQuorvsetupDlg::TakeAddressText(int id, std::string& field) {
  field = view_.ControlText(id);
  if (AddressTextChars(field) <= kAddressMaxChars) return true;
  ShowMessage(AddressRefusalBox({SetupField::kIp, AddressRefusal::Reason::kTooLong}), kAppTitle,
              MsgButtons::kOkOnly, MsgIcon::kExclamation);
  view_.FocusControl(id);
  return false;
}

// ---------------------------------------------------------------------------
// Common pieces of the actions

template <class Action>
void CQuorvsetupDlg::RunAction(Action action, ActionKind kind) {
  // One action at a time: a close request that arrives while the window
  // repaints during an action must not start another one.
  if (busy_) return;
  busy_ = true;
  stoppable_ = kind == ActionKind::kStoppable;
  const int depth = waitDepth_;
  try {
    action();
  } catch (const std::exception& error) {
    while (waitDepth_ > depth) EndWaitCursor();
    ShowMessage(std::string("The action stopped unexpectedly: ") + error.what(), kAppTitle,
                MsgButtons::kOkOnly, MsgIcon::kExclamation);
  } catch (...) {
    while (waitDepth_ > depth) EndWaitCursor();
    ShowMessage("The action stopped unexpectedly.", kAppTitle, MsgButtons::kOkOnly,
                MsgIcon::kExclamation);
  }
  busy_ = false;
  stoppable_ = false;
  // A Cancel asked for meanwhile: the action has stopped at its safe point
  // or finished the step it must not cut, and Cancel does what it always does.
  if (stopRequest_.exchange(false)) OnCancel();
}

void CQuorvsetupDlg::ShowProbeVersions() {
  view_.SetControlText(kCtlLoaderVersion, FormatVersion(m_loaderVersion));
  view_.SetControlText(kCtlFirmwareCurrent, FormatVersion(m_firmwareVersion));
  view_.SetControlText(kCtlLogicCurrent, FormatVersion(m_logicVersion));
}

void CQuorvsetupDlg::SetUpdateByRule() {
  view_.EnableControl(kCtlUpdate, UpdateRuleEnabled(m_newestFirmware, m_firmwareVersion,
                                                    m_newestLogic, m_logicVersion));
}

std::string CQuorvsetupDlg::SelectedPortPath() const {
  return PortPathFor(ports_, m_portIndex, m_portName);
}

// COM1 to COM19 come back by their stored index; any other port by its
// stored path, added to the list when it is not there now.
void CQuorvsetupDlg::SelectStoredPort() {
  m_portIndex = RestoreStoredPort(ports_, kPortsChosenByIndex, m_portIndex, m_portName);
}

// By path on every system: on Windows a port above COM19 sits at an index
// that is not its number.
StatusCode CQuorvsetupDlg::OpenLink() {
  return LinkOpenDevice(link_, SelectedPortPath(), SpeedFromCode(m_speedIndex));
}

std::string CQuorvsetupDlg::ConnectFailureDetail() const {
  // An empty path fails to open as "not found", and its empty name gives the
  // text for no port selected.
  const std::string path = SelectedPortPath();
  if (link_.lastOpenFailure.kind == PortOpenError::kNone) return {};
  return OpenFailureText(PortDisplayName(path), link_.lastOpenFailure, DeviceGroupName(path));
}

// ---------------------------------------------------------------------------
// Opening

bool CQuorvsetupDlg::OnInitDialog() {
  SelectStoredPort();
  std::vector<std::string> labels;
  for (const PortEntry& entry : ports_) labels.push_back(entry.label);
  view_.FillList(kCtlPort, labels);
  std::vector<std::string> paths;
  for (const PortEntry& entry : ports_) paths.push_back(PortDisplayName(entry.path));
  view_.SetListBoxTexts(kCtlPort, paths);
  view_.FillList(kCtlSpeed,
                 std::vector<std::string>(kSpeedListEntries.begin(), kSpeedListEntries.end()));
  UpdateData(false);

  SetStatusText("");
  m_firmwareVersion = 0;
  m_logicVersion = 0;
  m_loaderVersion = 0;
  const NewestImages newest = FindNewestImages(imageDirectory_);
  m_newestFirmware = newest.firmware;
  m_newestLogic = newest.logic;
  view_.SetControlText(kCtlFirmwareNewest, FormatVersion(m_newestFirmware));
  view_.SetControlText(kCtlLogicNewest, FormatVersion(m_newestLogic));

  view_.EnableControl(kCtlConnect, true);
  view_.EnableControl(kCtlCurrent, false);
  view_.EnableControl(kCtlTransmit, false);
  view_.EnableControl(kCtlUpdate, false);
  view_.EnableControl(kCtlErase, false);
  return true;  // focus to the first tab stop, Connect
}

// ---------------------------------------------------------------------------
// Connect and Current

void CQuorvsetupDlg::RequestCancel() {
  if (TakesCancel()) stopRequest_ = true;
}

bool CQuorvsetupDlg::ConnectAbandoned() const {
  return connecting_ && StopRequested(link_);
}

void CQuorvsetupDlg::OnConnect() {
  RunAction([this] {
    if (!UpdateData(true)) return;
    BeginWaitCursor();
    SetStatusText(kConnectingText);
    ConnectPolicy policy;
    policy.attempts = kConnectAttempts;
    policy.open = [this](LoaderLink&) { return OpenLink(); };
    connecting_ = true;
    const ConnectResult result = ConnectProbe(link_, policy);
    connecting_ = false;
    connectPassed_ = result.Connected();
    if (result.identity) {
      m_loaderVersion = result.identity->loaderVersion;
      m_firmwareVersion = result.identity->firmwareVersion;
      m_logicVersion = result.identity->logicVersion;
      // A device that gave no identity leaves the serial text as it was.
      if (!result.identity->serialNumber.empty()) m_serialText = result.identity->serialNumber;
      m_macText = MakeMacText(m_serialText);
      UpdateData(false);
      ShowProbeVersions();
    }
    EndWaitCursor();
    if (result.failure && result.failure->status == kStopped) return;  // Cancel runs next

    if (!result.Connected()) {
      const std::string detail = result.noProbe ? std::string() : ConnectFailureDetail();
      view_.ShowMessageBox({result.noProbe ? kNoProbeText : kCannotConnectText, kAppTitle,
                            MsgButtons::kOkOnly, MsgIcon::kNone, detail});
      SetStatusText(kConnectFailedText);
      return;
    }
    SetStatusText(kConnectPassedText);
    ShowProbeVersions();
    view_.EnableControl(kCtlConnect, false);
    view_.EnableControl(kCtlCurrent, true);
    view_.EnableControl(kCtlErase, true);
    view_.EnableControl(kCtlTransmit, true);
    SetUpdateByRule();
  });
  connecting_ = false;
}

void CQuorvsetupDlg::OnCurrent() {
  RunAction([this] {
    BeginWaitCursor();
    SetStatusText("Reading current versions, please wait.");
    ProbeIdentity known;
    known.serialNumber = m_serialText;
    const VersionsResult current = ReadProbeVersions(link_, known);
    if (!current.failure) {
      m_loaderVersion = current.identity.loaderVersion;
      m_firmwareVersion = current.identity.firmwareVersion;
      m_logicVersion = current.identity.logicVersion;
      m_serialText = current.identity.serialNumber;
      m_macText = MakeMacText(m_serialText);
      UpdateData(false);
      ShowProbeVersions();
    }
    EndWaitCursor();
    if (current.failure) {
      ShowMessage("Communication with Quorv failed!");
      SetStatusText("Reading current versions failed!");
      return;
    }
    SetStatusText("Reading current versions passed!");
    SetUpdateByRule();
  });
}

// ---------------------------------------------------------------------------
// Update

void CQuorvsetupDlg::OnUpdate() {
  RunAction([this] {
    BeginWaitCursor();
    ProbeIdentity before;
    before.loaderVersion = m_loaderVersion;
    before.firmwareVersion = m_firmwareVersion;
    before.logicVersion = m_logicVersion;
    before.serialNumber = m_serialText;
    UpdateRequest request;
    request.imageDirectory = imageDirectory_;
    request.newest = NewestImages{m_newestFirmware, m_newestLogic};
    request.onReadingLogic = [this] { SetStatusText(kReadingJedecText); };
    StepTexts texts(*this, progress_);
    const UpdateResult result = UpdateProbe(link_, texts, before, request);
    updatePassed_ = result.Passed();
    ShowUpdateFailure(result);
    if (result.Passed()) {
      const ProbeIdentity& now = *result.identity.after;
      m_loaderVersion = now.loaderVersion;
      m_firmwareVersion = now.firmwareVersion;
      m_logicVersion = now.logicVersion;
      m_serialText = now.serialNumber;
      m_macText = MakeMacText(m_serialText);
      UpdateData(false);
      SetStatusText(UpdateEndText(true, true, true));
      SetUpdateByRule();
    } else {
      SetStatusText(UpdateEndText(true, true, false));
      m_firmwareVersion = 0;
      m_logicVersion = 0;
    }
    view_.SetControlText(kCtlFirmwareCurrent, FormatVersion(m_firmwareVersion));
    view_.SetControlText(kCtlLogicCurrent, FormatVersion(m_logicVersion));
    EndWaitCursor();
  });
}

// The box of a failed update where the steps' own texts showed none. A stop
// the user asked for is no failure to report: the window closes next.
void CQuorvsetupDlg::ShowUpdateFailure(const UpdateResult& result) {
  if (!result.failure || result.failure->status == kStopped) return;
  const ActionFailure& failure = *result.failure;
  const bool imageRefused = failure.status == kImageBad;
  if (result.failedIn == UpdatePart::kFirmware) {
    // A file that is there but no image counts as a failed programming step.
    if (imageRefused && failure.image && failure.image->kind == ImageError::Kind::kContent) {
      SetStatusText("Firmware: Programming Flash ... failed!");
    }
    ShowMessage(kFirmwareUpdateFailedText);
  } else if (result.failedIn == UpdatePart::kLogic && imageRefused) {
    ShowMessage(JedecErrorText(failure.image ? *failure.image
                                             : ImageError::Unopened(result.logic.plan.path, {})));
  }
}

// ---------------------------------------------------------------------------
// Erase and Transmit

void CQuorvsetupDlg::OnErase() {
  RunAction([this] {
    if (ShowMessage(kEraseQuestion, kAppTitle, MsgButtons::kYesNo, MsgIcon::kQuestion) !=
        MsgAnswer::kYes) {
      return;
    }
    BeginWaitCursor();
    SetStatusText(kErasingText);
    StepTexts texts(*this);
    const EraseResult result =
        EraseProbe(link_, texts, [this] { SetStatusText(kErasingFlashText); });
    // Whatever failed, neither version can be trusted any more.
    m_logicVersion = 0;
    m_firmwareVersion = 0;
    if (result.Passed()) {
      UpdateData(false);
      SetStatusText(kErasePassedText);
      view_.EnableControl(kCtlUpdate, true);
    } else {
      SetStatusText(kEraseFailedText);
    }
    view_.SetControlText(kCtlFirmwareCurrent, FormatVersion(0));
    view_.SetControlText(kCtlLogicCurrent, FormatVersion(0));
    EndWaitCursor();
  });
}

void CQuorvsetupDlg::OnTransmit() {
  RunAction([this] {
    if (!UpdateData(true)) return;
    // Only the IP address is checked by the take, which Connect and Ok share;
    // the mask and gateway go to the probe here, and are checked before it.
    NetworkSetupRequest request;
    request.addresses = {m_ipText, m_subnetText, m_gatewayText};
    request.firmwareVersion = m_firmwareVersion;
    request.imageDirectory = imageDirectory_;
    NetworkSetupPlan plan = PlanNetworkSetup(request);
    if (const auto& refusal = plan.refused) {
      ShowMessage(AddressRefusalBox(*refusal), kAppTitle, MsgButtons::kOkOnly,
                  MsgIcon::kExclamation);
      view_.FocusControl(refusal->field == SetupField::kIp     ? kCtlIp
                         : refusal->field == SetupField::kMask ? kCtlSubnet
                                                               : kCtlGateway);
      return;
    }
    // The user decides before anything is erased.
    if (plan.needsConsent) {
      const std::string question =
          "Writing the setup data also erases the last firmware sector, where the probe's "
          "firmware (" +
          plan.firmware.image.filename().string() +
          ") has data. The firmware must be programmed again afterwards.\n\n"
          "Write the setup data anyway?";
      if (ShowMessage(question, kAppTitle, MsgButtons::kYesNo, MsgIcon::kExclamation) !=
          MsgAnswer::kYes) {
        return;
      }
      request.eraseFirmwareData = true;
      plan = PlanNetworkSetup(request);
    }
    BeginWaitCursor();
    SetStatusText(kWritingSetupText);
    const NetworkSetupResult result = WriteNetworkSetup(link_, plan);
    EndWaitCursor();
    if (result.Passed()) {
      SetStatusText(kSetupPassedText);
      return;
    }
    SetStatusText(kSetupFailedText);
    // A stop asked for before the erase changed nothing; the window closes next.
    if (result.failure && result.failure->status != kStopped) {
      ShowMessage(kTransferFailedText, kTransferFailedCaption, MsgButtons::kOkOnly,
                  MsgIcon::kExclamation);
    }
  });
}

// ---------------------------------------------------------------------------
// Leaving, and the window menu

void CQuorvsetupDlg::OnOK() {
  RunLeavingAction([this] {
    BeginWaitCursor();
    SetStatusText(kStartingFirmwareText);
    (void)StartProbeFirmware(link_);  // fails at once without a link; nothing to report
    LinkClose(link_);
    EndWaitCursor();
    // A refused take keeps the dialog open, now without a link.
    if (UpdateData(true)) view_.EndDialog(kIdOk);
  });
}

bool CQuorvsetupDlg::OnCommand(int controlId) {
  switch (controlId) {
    case kCtlConnect:
      OnConnect();
      return true;
    case kCtlCurrent:
      OnCurrent();
      return true;
    case kCtlUpdate:
      OnUpdate();
      return true;
    case kCtlErase:
      OnErase();
      return true;
    case kCtlTransmit:
      OnTransmit();
      return true;
    case kCtlOk:
      OnOK();
      return true;
    default:
      return false;
  }
}

void CQuorvsetupDlg::OnCancel() {
  RunLeavingAction([this] {
    BeginWaitCursor();
    SetStatusText(kStartingFirmwareText);
    (void)StartProbeFirmware(link_);
    LinkClose(link_);
    EndWaitCursor();
    view_.EndDialog(kIdCancel);
  });
}

void CQuorvsetupDlg::OnSysCommand(unsigned commandId, long long parameter) {
  (void)parameter;
  if ((commandId & 0xFFF0u) != kSysCommandAbout) return;
  RunLeavingAction([this] { view_.ShowAbout(); });
}

// ---------------------------------------------------------------------------
// UiServices

void CQuorvsetupDlg::SetStatusText(const std::string& text) {
  view_.SetControlText(kCtlStatus, text);
}

MsgAnswer CQuorvsetupDlg::ShowMessage(const std::string& text, const std::string& caption,
                                      MsgButtons buttons, MsgIcon icon) {
  return view_.ShowMessageBox({text, caption, buttons, icon, {}});
}

void CQuorvsetupDlg::BeginWaitCursor() {
  ++waitDepth_;
  view_.BeginWaitCursor();
}

void CQuorvsetupDlg::EndWaitCursor() {
  if (waitDepth_ == 0) return;
  --waitDepth_;
  view_.EndWaitCursor();
}

}  // namespace quorv
