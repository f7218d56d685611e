// The main dialog's state and actions, free of any window toolkit. It drives
// its window through DialogView and serves the procedures below it (firmware,
// EPLD, setup block) as their UiServices: status line, boxes, wait cursor.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "actions/probe_update.h"
#include "app/dialog_resources.h"
#include "app/dialog_view.h"
#include "app/port_choices.h"
#include "app/responsive_link.h"
#include "link/loader_link.h"
#include "ui/progress_text.h"
#include "ui/ui_services.h"

namespace quorv {

// Where the dialog finds its probe and its images. The defaults are the
// system's: its clock, its serial devices, the images the program finds by
// itself (its own directory, else the installed images folder).
struct DialogEnvironment {
  Clock* clock = nullptr;                               // null: the system clock
  DeviceOpener opener;                                  // empty: the system's serial devices
  std::optional<std::filesystem::path> imageDirectory;  // default: ResolveImageDirectory("")
  std::optional<std::vector<PortEntry>> ports;          // default: the platform's ports
};

class CQuorvsetupDlg : public UiServices {
 public:
  explicit CQuorvsetupDlg(DialogView& view, DialogEnvironment environment = {});
  CQuorvsetupDlg(const CQuorvsetupDlg&) = delete;
  CQuorvsetupDlg& operator=(const CQuorvsetupDlg&) = delete;
  ~CQuorvsetupDlg() override;

  // Dialog state, in declared order; start-up fills the first five bound
  // fields from the stored settings before the dialog opens.
  int m_portIndex = -1;   // port list selection, -1 = none
  int m_speedIndex = -1;  // speed list selection = the link's speed code, -1 = none
  std::string m_ipText;
  std::string m_serialText;
  std::string m_subnetText;
  std::string m_gatewayText;
  std::string m_macText;
  int m_icon = kIconApp;
  std::uint16_t m_loaderVersion = 0;
  std::uint16_t m_firmwareVersion = 0;
  std::uint16_t m_logicVersion = 0;
  std::uint16_t m_newestFirmware = 0;
  std::uint16_t m_newestLogic = 0;
  // The device path beside m_portIndex: the chosen entry's path, or a path
  // typed into (or stored for) the list that is not one of its entries.
  std::string m_portName;

  // Show (false) moves the fields into the controls; take (true) moves the
  // controls into the fields with validation and returns false when refused.
  bool UpdateData(bool saveAndValidate);

  bool OnInitDialog();
  void OnConnect();
  void OnCurrent();
  void OnUpdate();
  void OnErase();
  void OnTransmit();
  void OnOK();
  void OnCancel();
  void OnSysCommand(unsigned commandId, long long parameter);
  // A push button of the window, by its control id, for every window
  // toolkit alike. Cancel stays the window's own, since closing has to wait
  // for a running action; it and ids of no button return false.
  bool OnCommand(int controlId);

  // True while an action runs; the window does not close meanwhile.
  bool Busy() const { return busy_; }
  // True while an action runs that a Cancel (the button, Esc, closing the
  // window) may ask to stop: every action but Ok, Cancel and the About box.
  bool TakesCancel() const { return busy_ && stoppable_; }
  // Cancel asked for while such an action runs. It is remembered and the
  // link's stop request is set: Connect's attempts stop at once, a firmware
  // run stops before its next record or before its marker, and a step that
  // must not be cut (the EPLD steps, the setup block write) runs to its end.
  // When the action has ended, Cancel runs as always.
  void RequestCancel();
  // The port list's entries; fixed once the dialog has opened.
  const std::vector<PortEntry>& PortEntries() const { return ports_; }
  // The device that Connect opens for the current choice.
  std::string SelectedPortPath() const;
  const std::filesystem::path& ImageDirectory() const { return imageDirectory_; }
  LoaderLink& Link() { return link_; }
  // How the last Connect and Update ended (false before the first).
  bool ConnectPassed() const { return connectPassed_; }
  bool UpdatePassed() const { return updatePassed_; }

  // UiServices, for the procedures the actions call.
  void SetStatusText(const std::string& text) override;
  MsgAnswer ShowMessage(const std::string& text, const std::string& caption = kAppTitle,
                        MsgButtons buttons = MsgButtons::kOkOnly,
                        MsgIcon icon = MsgIcon::kNone) override;
  void BeginWaitCursor() override;
  void EndWaitCursor() override;

 private:
  void DoDataExchange(bool take, bool& refused);
  bool TakeAddressText(int id, std::string& field);
  void ShowProbeVersions();
  void SetUpdateByRule();
  void SelectStoredPort();
  StatusCode OpenLink();
  bool ConnectAbandoned() const;
  std::string ConnectFailureDetail() const;
  void ShowUpdateFailure(const UpdateResult& result);
  enum class ActionKind { kStoppable, kLeaving };
  template <class Action>
  void RunAction(Action action, ActionKind kind = ActionKind::kStoppable);
  // Ok, Cancel and the About box: a Cancel meanwhile is not taken.
  template <class Action>
  void RunLeavingAction(Action action) {
    RunAction(std::move(action), ActionKind::kLeaving);
  }

  DialogView& view_;
  std::filesystem::path imageDirectory_;
  std::vector<PortEntry> ports_;
  KeepAliveClock clock_;
  LoaderLink link_;
  ProgressMemory progress_;
  int waitDepth_ = 0;
  bool busy_ = false;
  bool stoppable_ = false;
  bool connecting_ = false;
  bool connectPassed_ = false;
  bool updatePassed_ = false;
  std::atomic<bool> stopRequest_{false};  // the link's stop request: a Cancel during an action
};

}  // namespace quorv
