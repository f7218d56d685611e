// Progress texts in the status line, written only when the whole percentage
// changes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/ui_services.h"

namespace quorv {

// The last percentage shown. One lives as long as the window (or, in the
// command-line tool, one per probe): it starts at 0 and is never reset, so
// the first update of a run shows no text for 0% while a later one, starting
// from 100, does.
struct ProgressMemory {
  std::uint16_t percentage = 0;
};

// `format` with its "%u" replaced by `value` and each "%%" by "%".
std::string FormatPercentText(std::string_view format, unsigned value);

// percentage = done * 100 / total (integer division, kept to 16 bits). When it
// differs from the remembered one, remembers it and sets the status line to
// `format` filled with it. Nothing happens while total is 0.
void ShowProgress(std::string_view format, UiServices& ui, std::uint64_t total, std::uint64_t done,
                  ProgressMemory& memory);

}  // namespace quorv
