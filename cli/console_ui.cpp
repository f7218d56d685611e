#include "cli/console_ui.h"

#include "cli/progress_bar.h"

namespace quorv::cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// The percentage texts of the procedures, which a bar replaces on a terminal.
bool IsPercentText(const std::string& text) {
  return text.size() >= 3 && text.compare(text.size() - 3, 3, "% )") == 0;
}

}  // namespace

void ConsoleUi::SetStatusText(const std::string& text) {
  {
    std::lock_guard lock(lastStatusMutex_);
    lastStatus_ = text;
  }
  if (style_ == ProgressStyle::kSilent) return;
  if (style_ == ProgressStyle::kBars && IsPercentText(text)) return;
  // The procedures repeat a text when the percentage has not moved; say it once.
  if (text == lastLine_) return;
  lastLine_ = text;
  console_.Line(prefix_ + text);
}

MsgAnswer ConsoleUi::ShowMessage(const std::string& text, const std::string& /*caption*/,
                                 MsgButtons buttons, MsgIcon /*icon*/) {
  messages_.push_back(text);
  return buttons == MsgButtons::kYesNo ? MsgAnswer::kYes : MsgAnswer::kOk;
}

void ConsoleUi::OnProgress(const std::string& phase, unsigned long long done,
                           unsigned long long total) {
  if (style_ != ProgressStyle::kBars) return;
  const Clock::time_point now = Clock::now();
  if (!barOpen_ || phase != barPhase_) {
    FinishBar();
    barPhase_ = phase;
    barStart_ = now;
    barOpen_ = true;
  } else if (done < total && now - barDrawn_ < kRedrawInterval) {
    return;
  }
  barDrawn_ = now;
  const double seconds = std::chrono::duration<double>(now - barStart_).count();
  console_.Bar(prefix_ + FormatBar(DescribePhase(phase), done, total, seconds));
  if (done >= total) FinishBar();
}

std::vector<std::string> ConsoleUi::TakeMessages() {
  std::vector<std::string> taken;
  taken.swap(messages_);
  return taken;
}

std::string ConsoleUi::LastStatus() const {
  std::lock_guard lock(lastStatusMutex_);
  return lastStatus_;
}

void ConsoleUi::FinishBar() {
  if (!barOpen_) return;
  barOpen_ = false;
  console_.EndBar();
}

}  // namespace quorv::cli
