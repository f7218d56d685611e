#include "cli/console_ui.h"

#include "cli/progress_bar.h"

namespace quorv::cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

void ConsoleUi::SetStatusText(const std::string& text) {
  {
    std::lock_guard lock(activityMutex_);
    activity_.lastStatus = text;
  }
  if (style_ == ProgressStyle::kSilent) return;
  if (style_ == ProgressStyle::kRows) {
    ShowRow(text);
    return;
  }
  // The procedures repeat a text when the percentage has not moved; say it once.
  if (text == lastLine_) return;
  lastLine_ = text;
  console_.Line(prefix_ + text);
}

void ConsoleUi::SetProgressText(const std::string& text) {
  // Never printed: a bar shows the percentage, a log gets the phase's line at
  // its end. Kept for what a stop waits for.
  std::lock_guard lock(activityMutex_);
  activity_.lastStatus = text;
}

MsgAnswer ConsoleUi::ShowMessage(const std::string& /*text*/, const std::string& /*caption*/,
                                 MsgButtons buttons, MsgIcon /*icon*/) {
  // Nobody is there to answer a question: it is declined, never answered yes.
  return buttons == MsgButtons::kYesNo ? MsgAnswer::kNo : MsgAnswer::kOkPressed;
}

void ConsoleUi::OnProgress(StepPhase phase, unsigned long long done, unsigned long long total) {
  const Clock::time_point now = Clock::now();
  if (style_ == ProgressStyle::kLines) {
    if (auto line = phaseLog_.OnProgress(phase, done, total, now)) console_.Line(prefix_ + *line);
    return;
  }
  if (style_ != ProgressStyle::kBars && style_ != ProgressStyle::kRows) return;
  if (!barOpen_ || phase != barPhase_) {
    if (style_ == ProgressStyle::kBars) FinishBar();  // a port's live line goes on
    barPhase_ = phase;
    barStart_ = now;
    barOpen_ = true;
  } else if (done < total && now - barDrawn_ < kRedrawInterval) {
    return;
  }
  barDrawn_ = now;
  const double seconds = std::chrono::duration<double>(now - barStart_).count();
  if (style_ == ProgressStyle::kRows) {
    ShowRow(FormatBar(DescribePhase(phase), done, total, seconds));
    if (done >= total) barOpen_ = false;
    return;
  }
  console_.Bar(prefix_ + FormatBar(DescribePhase(phase), done, total, seconds));
  if (done >= total) FinishBar();
}

void ConsoleUi::ShowAttempt(const std::string& text) {
  if (style_ == ProgressStyle::kSilent) return;
  if (style_ == ProgressStyle::kRows) {
    ShowRow(text);
    return;
  }
  if (style_ == ProgressStyle::kLines) {
    console_.Line(prefix_ + text);
    return;
  }
  console_.Bar(prefix_ + text);
  attemptShown_ = true;
}

void ConsoleUi::ClearAttempt() {
  if (!attemptShown_) return;
  attemptShown_ = false;
  console_.ClearBar();
}

namespace {

// The label of a step's timed line; those with counted progress have a line of their own.
const char* TimedLabel(StepPhase phase) {
  switch (phase) {
    case StepPhase::kFirmwareErase:
      return "firmware erase";
    case StepPhase::kEpldErase:
      return "logic erase";
    default:
      return nullptr;
  }
}

}  // namespace

void ConsoleUi::LogTimed(std::string_view label, bool passed, Clock::time_point start,
                         std::string_view note) {
  if (style_ != ProgressStyle::kLines) return;
  console_.Line(prefix_ + TimedLine(label, passed, Clock::now() - start, note));
}

void ConsoleUi::PhaseTracker::Begin(StepPhase phase) {
  if (TimedLabel(phase) != nullptr) eraseStart_ = Clock::now();
  open_.push_back(phase);
  {
    std::lock_guard lock(ui_.activityMutex_);
    ui_.activity_.phase = phase;
  }
  texts_.Begin(phase);
}

void ConsoleUi::PhaseTracker::End(StepPhase phase, StatusCode status, std::string_view message) {
  // A step may tell its end more than once (a failed record) or without a
  // begin (an image refused unread): only the innermost open one closes.
  const bool closes = !open_.empty() && open_.back() == phase;
  if (closes) {
    open_.pop_back();
    std::lock_guard lock(ui_.activityMutex_);
    ui_.activity_.phase = open_.empty() ? std::nullopt : std::optional<StepPhase>(open_.back());
  }
  texts_.End(phase, status, message);
  if (const char* label = TimedLabel(phase); closes && label != nullptr) {
    ui_.LogTimed(label, status == kOk, eraseStart_);
  }
}

void ConsoleUi::SetConnecting(bool connecting) {
  std::lock_guard lock(activityMutex_);
  activity_.connecting = connecting;
}

PortActivity ConsoleUi::Activity() const {
  std::lock_guard lock(activityMutex_);
  return activity_;
}

void ConsoleUi::ShowRow(const std::string& text) {
  rowText_ = prefix_ + text;
  rowShown_ = true;
  console_.Row(row_, rowText_);
}

void ConsoleUi::FinishBar() {
  if (style_ == ProgressStyle::kRows && rowShown_) {
    // The live line stays as the port's last word.
    rowShown_ = false;
    console_.EndRow(row_, rowText_);
    return;
  }
  if (style_ == ProgressStyle::kLines) {
    if (auto line = phaseLog_.Close(Clock::now())) console_.Line(prefix_ + *line);
  }
  if (!barOpen_) return;
  barOpen_ = false;
  console_.EndBar();
}

}  // namespace quorv::cli
