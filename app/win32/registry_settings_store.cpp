/*
 * Reads and writes named settings as values under one registry key of the current user. The
 * constructor opens that key once and the destructor closes it. Each read and write first checks
 * the handle, so a store whose key failed to open reads nothing and drops writes. Names arrive as
 * UTF-8 and are widened on each call; numbers are kept as REG_DWORD and texts as REG_SZ.
 */
#include "app/win32/registry_settings_store.h"

#include <algorithm>
#include <cwchar>
#include <vector>

#include "app/win32/wide_text.h"

namespace quorv {
namespace {

std::wstring WideName(std::string_view name) {
  return Widen(std::string(name));
}

}  // namespace

std::wstring SettingsRegistryPath() {
  // Joins the three names below Software with backslashes.
  return L"Software\\" + WideName(kSettingsCompany) + L"\\" + WideName(kSettingsApplication) +
         L"\\" + WideName(kSettingsSection);
}

RegistrySettingsStore::RegistrySettingsStore(const std::wstring& keyPath) {
  // Creates the key when it is missing and opens it otherwise, with only query and set rights.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr) != ERROR_SUCCESS) {
    // A failed open leaves key_ null, which every member tests.
    key_ = nullptr;
  }
}

RegistrySettingsStore::~RegistrySettingsStore() {
  if (key_) RegCloseKey(key_);
}

std::optional<std::int32_t> RegistrySettingsStore::ReadNumber(std::string_view name) {
  if (!key_) return std::nullopt;
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  // A value of another type, or one not exactly four bytes long, reads as absent, as does a larger
  // value the buffer cannot hold.
  if (RegQueryValueExW(key_, WideName(name).c_str(), nullptr, &type,
                       reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value) {
    return std::nullopt;
  }
  // All bits set is -1, a list without a selection.
  return static_cast<std::int32_t>(value);
}

std::optional<std::string> RegistrySettingsStore::ReadText(std::string_view name) {
  if (!key_) return std::nullopt;
  const std::wstring wideName = WideName(name);
  DWORD type = 0;
  DWORD size = 0;
  // Without a buffer the query only reports the type and byte size.
  if (RegQueryValueExW(key_, wideName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return std::nullopt;
  }
  // The stored string may lack its terminator: one spare character is kept.
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
  DWORD got = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  // The value may have grown or changed type since the first query; either case reads as absent.
  if (RegQueryValueExW(key_, wideName.c_str(), nullptr, &type,
                       reinterpret_cast<BYTE*>(buffer.data()), &got) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return std::nullopt;
  }
  // got is the byte count actually written, capped at the buffer's length: a 10-byte value gives a
  // 6-character buffer and a 5-character string.
  std::wstring text(buffer.data(), std::min<std::size_t>(got / sizeof(wchar_t), buffer.size()));
  // Cuts at the first null, dropping the stored terminator.
  text.resize(std::wcslen(text.c_str()));
  return Narrow(text);
}

void RegistrySettingsStore::WriteNumber(std::string_view name, std::int32_t value) {
  if (!key_) return;
  // Negative numbers are stored as their bits, so -1 is written as 0xFFFFFFFF and read back as -1.
  const DWORD bits = static_cast<DWORD>(value);
  RegSetValueExW(key_, WideName(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&bits),
                 sizeof bits);
}

void RegistrySettingsStore::WriteText(std::string_view name, const std::string& text) {
  if (!key_) return;
  const std::wstring wide = Widen(text);
  // The size counts the terminating null, so "ab" writes 6 bytes.
  RegSetValueExW(key_, WideName(name).c_str(), 0, REG_SZ,
                 reinterpret_cast<const BYTE*>(wide.c_str()),
                 static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
}

}  // namespace quorv
