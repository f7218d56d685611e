// The stored settings in the registry of the current user, under
// Software\Vantrel\quorvAccess\Quorvex MPC85xx: numbers as 32-bit values,
// texts as strings. Opening the store creates the key when it is missing; a
// value that is absent, of another type or unreadable counts as absent, and
// failed writes are not reported.
#pragma once

#include <windows.h>

#include "app/settings_store.h"

namespace quorv {

// The key below HKEY_CURRENT_USER that the settings live in.
std::wstring SettingsRegistryPath();

class RegistrySettingsStore final : public SettingsStore {
 public:
  explicit RegistrySettingsStore(const std::wstring& keyPath = SettingsRegistryPath());
  ~RegistrySettingsStore() override;
  RegistrySettingsStore(const RegistrySettingsStore&) = delete;
  RegistrySettingsStore& operator=(const RegistrySettingsStore&) = delete;

  std::optional<std::int32_t> ReadNumber(std::string_view name) override;
  std::optional<std::string> ReadText(std::string_view name) override;
  void WriteNumber(std::string_view name, std::int32_t value) override;
  void WriteText(std::string_view name, const std::string& text) override;

 private:
  HKEY key_ = nullptr;  // null when the key could not be opened
};

}  // namespace quorv
