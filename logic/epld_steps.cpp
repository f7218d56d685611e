#include "logic/epld_steps.h"

#include <stdexcept>

#include "firmware/progress.h"
#include "loader/commands.h"
#include "logic/update_rules.h"

namespace quorv {
namespace {

constexpr const char* kCommunicationFailed = "Communication with Quorv failed!";

// Runs one loader command under the wait cursor; a failure is told in a box
// after the cursor is gone.
template <typename Command>
int RunCommand(UiServices& ui, Command command) {
  ui.BeginWaitCursor();
  StatusCode code = command();
  ui.EndWaitCursor();
  if (code != kOk) {
    ui.ShowMessage(kCommunicationFailed);
    return 0;
  }
  return 1;
}

int Fail(UiServices& ui, const char* message) {
  ui.EndWaitCursor();
  ui.ShowMessage(message);
  return 0;
}

void RequireFullMap(const FuseMap& map) {
  bool full = map.size() == FUSE_ROW_COUNT;
  for (std::size_t r = 0; full && r < map.size(); ++r) full = map[r].size() == FUSE_ROW_LENGTH;
  if (!full) throw std::invalid_argument("fuse map must hold 134 rows of 240 fuses");
}

unsigned RowPercentage(std::size_t row) {
  return static_cast<unsigned>(row * 100 / FUSE_ROW_COUNT);
}

// Passes everything on to the window and keeps what a result needs: the
// first box (the cause; leaving ISP mode may add another) and the last row.
class ResultKeeper : public UiServices {
 public:
  explicit ResultKeeper(UiServices& ui) : ui_(ui) {}
  void SetStatusText(const std::string& text) override { ui_.SetStatusText(text); }
  void SetProgressText(const std::string& text) override { ui_.SetProgressText(text); }
  MsgAnswer ShowMessage(const std::string& text, const std::string& caption, MsgButtons buttons,
                        MsgIcon icon) override {
    if (result.message.empty()) result.message = text;
    return ui_.ShowMessage(text, caption, buttons, icon);
  }
  void BeginWaitCursor() override { ui_.BeginWaitCursor(); }
  void EndWaitCursor() override { ui_.EndWaitCursor(); }
  void OnProgress(StepPhase phase, unsigned long long done, unsigned long long total) override {
    if (done > 0) result.row = static_cast<std::size_t>(done - 1);
    ui_.OnProgress(phase, done, total);
  }

  LogicResult result;

 private:
  UiServices& ui_;
};

}  // namespace

std::string BytesToBitText(std::string_view text) {
  std::string bits;
  bits.reserve(120);
  for (std::size_t i = 0; i < 15; ++i) {
    auto byte = i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    for (int bit = 7; bit >= 0; --bit) bits += ((byte >> bit) & 1u) ? '1' : '0';
  }
  return bits;
}

int EnterIspMode(LoaderLink& link, UiServices& ui) {
  return RunCommand(ui, [&] { return LoaderSetIsp(link, 1); });
}

int LeaveIspMode(LoaderLink& link, UiServices& ui) {
  return RunCommand(ui, [&] { return LoaderSetIsp(link, 0); });
}

int EraseEpld(LoaderLink& link, UiServices& ui) {
  ui.SetStatusText("Logic: Erasing ...");
  return RunCommand(ui, [&] { return LoaderEraseEpld(link); });
}

int CheckEpldType(LoaderLink& link, UiServices& ui) {
  std::uint8_t type = 0;
  if (!RunCommand(ui, [&] { return LoaderReadEpldType(link, type); })) return 0;
  if (type != EPLD_TYPE_ISPLSI) {
    ui.ShowMessage("Logic: Unknown ispLSI device type!");
    return 0;
  }
  return 1;
}

int ProgramFuseMap(LoaderLink& link, UiServices& ui, const FuseMap& map, std::string_view uesText) {
  RequireFullMap(map);
  ui.SetStatusText("Logic: Programming ...");
  ui.BeginWaitCursor();
  for (std::size_t r = 0; r < FUSE_ROW_COUNT; ++r) {
    StatusCode code = LoaderProgramFuseRow(link, static_cast<std::uint8_t>(r), map[r]);
    // The progress text is written for every row, also the one that failed.
    ui.SetProgressText(FormatPercentText("Logic: Programming ... ( %u%% )", RowPercentage(r)));
    ui.OnProgress(StepPhase::kEpldProgram, r + 1, FUSE_ROW_COUNT);
    if (code != kOk) return Fail(ui, kCommunicationFailed);
  }
  if (LoaderProgramUes(link, BytesToBitText(uesText)) != kOk) {
    return Fail(ui, kCommunicationFailed);
  }
  ui.EndWaitCursor();
  return 1;
}

int VerifyFuseMap(LoaderLink& link, UiServices& ui, const FuseMap& map, std::string_view uesText) {
  RequireFullMap(map);
  ui.SetStatusText("Logic: Verifying ...");
  ui.BeginWaitCursor();
  std::string programmed;
  std::string erased;
  for (std::size_t r = 0; r < FUSE_ROW_COUNT; ++r) {
    StatusCode code = LoaderReadFuseRow(link, static_cast<std::uint8_t>(r), programmed, erased);
    ui.SetProgressText(FormatPercentText("Logic: Verifying ... ( %u%% )", RowPercentage(r)));
    ui.OnProgress(StepPhase::kEpldVerify, r + 1, FUSE_ROW_COUNT);
    if (code != kOk) return Fail(ui, kCommunicationFailed);
    if (programmed != map[r]) return Fail(ui, "Logic: Fuse map programmed verification failed!");
    if (erased != map[r]) return Fail(ui, "Logic: Fuse map erased verification failed!");
  }
  std::string ues;
  if (LoaderReadUes(link, ues) != kOk) return Fail(ui, kCommunicationFailed);
  if (ues != BytesToBitText(uesText)) return Fail(ui, "Logic: UES verify failed!");
  ui.EndWaitCursor();
  return 1;
}

LogicResult ProgramLogic(LoaderLink& link, UiServices& ui, const FuseMap& map,
                         std::uint16_t logicVersion) {
  const std::string uesText = MakeUesText(logicVersion);
  ResultKeeper keeper(ui);
  const bool passed = EnterIspMode(link, keeper) && CheckEpldType(link, keeper) &&
                      EraseEpld(link, keeper) && ProgramFuseMap(link, keeper, map, uesText) &&
                      VerifyFuseMap(link, keeper, map, uesText);
  if (passed) keeper.result.row.reset();
  LeaveIspMode(link, keeper);
  keeper.result.status = passed ? kOk : kProgramFailed;
  return keeper.result;
}

StatusCode UpdateLogic(LoaderLink& link, UiServices& ui, const std::filesystem::path& jedecPath,
                       std::uint16_t logicVersion) {
  FuseMap map;
  if (ReadJedecFile(jedecPath, map, ui) == 0) {
    // Left also when the file could not be read and ISP mode was never entered.
    LeaveIspMode(link, ui);
    return kImageBad;
  }
  return ProgramLogic(link, ui, map, logicVersion).status;
}

LogicResult EraseEpldChain(LoaderLink& link, UiServices& ui) {
  ResultKeeper keeper(ui);
  const bool erased =
      EnterIspMode(link, keeper) && CheckEpldType(link, keeper) && EraseEpld(link, keeper);
  LeaveIspMode(link, keeper);  // always; a failure here has had its own box
  keeper.result.status = erased ? kOk : kEraseFailed;
  return keeper.result;
}

}  // namespace quorv
