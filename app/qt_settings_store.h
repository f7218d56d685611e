// The stored settings through QSettings: the registry of the current user on
// Windows (Software\Vantrel\quorvAccess\Quorvex MPC85xx), the user's
// configuration file elsewhere (~/.config/Vantrel/quorvAccess.conf, section
// [Quorvex%20MPC85xx]).
#pragma once

#include <QSettings>

#include "app/settings_store.h"

namespace quorv {

class QtSettingsStore final : public SettingsStore {
 public:
  QtSettingsStore();
  ~QtSettingsStore() override;

  std::optional<std::int32_t> ReadNumber(std::string_view name) override;
  std::optional<std::string> ReadText(std::string_view name) override;
  void WriteNumber(std::string_view name, std::int32_t value) override;
  void WriteText(std::string_view name, const std::string& text) override;

 private:
  QSettings settings_;
};

}  // namespace quorv
