/*
 * Turns a done and total count into a whole percentage and passes the formatted line to the UI
 * only when that percentage changes. The caller's ProgressMemory keeps the last shown value
 * between calls.
 */
#include "ui/progress_text.h"

namespace quorv {

// Each "%u" becomes value and each "%%" one '%'; any other '%', trailing ones included, is copied.
// "Sent %u%%" with 42 gives "Sent 42%".
std::string FormatPercentText(std::string_view format, unsigned value) {
  std::string text;
  text.reserve(format.size() + 8);
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == 'u') {
        text += std::to_string(value);
        ++i;
        continue;
      }
      if (format[i + 1] == '%') {
        text += '%';
        ++i;
        continue;
      }
    }
    text += format[i];
  }
  return text;
}

void ShowProgress(std::string_view format, UiServices& ui, std::uint64_t total, std::uint64_t done,
                  ProgressMemory& memory) {
  // A zero total would divide by zero, so nothing is shown.
  if (total == 0) return;
  // 64-bit so that images above 42 MB do not wrap back to small percentages.
  auto percentage = static_cast<std::uint16_t>(done * 100 / total);
  // With done 150 of 1000 the percentage is 15; a repeat of 15 sends nothing.
  if (percentage == memory.percentage) return;
  memory.percentage = percentage;
  ui.SetProgressText(FormatPercentText(format, percentage));
}

}  // namespace quorv
