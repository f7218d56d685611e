// The settings in the registry: the key's place, the values' types, -1 as all
// bits set, absent or mistyped values read as absent. Runs in a scratch key.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/win32/registry_settings_store.h"

namespace quorv {
namespace {

// The tests write only below this parent key under HKEY_CURRENT_USER. The subkey's last part
// matches the real settings section.
constexpr wchar_t kScratchParent[] = L"Software\\Vantrel\\quorvAccess-test";
constexpr wchar_t kScratchKey[] = L"Software\\Vantrel\\quorvAccess-test\\Quorvex MPC85xx";

class RegistryStoreTest : public ::testing::Test {
 protected:
  // The tree is deleted both before and after each test, so values left by one test or a failed
  // run never reach the next.
  void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, kScratchParent); }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kScratchParent); }

  // A value's type and raw bytes as the registry holds them.
  static bool Raw(const wchar_t* name, DWORD& type, std::vector<BYTE>& bytes) {
    // At most 256 bytes are read. On success RegGetValueW sets size to the bytes stored, which
    // then trims the vector. RRF_RT_ANY accepts every type so that the caller can check it, and
    // RRF_NOEXPAND returns expandable strings as stored.
    DWORD size = 256;
    bytes.assign(size, 0);
    if (RegGetValueW(HKEY_CURRENT_USER, kScratchKey, name, RRF_RT_ANY | RRF_NOEXPAND, &type,
                     bytes.data(), &size) != ERROR_SUCCESS) {
      return false;
    }
    bytes.resize(size);
    return true;
  }
};

TEST_F(RegistryStoreTest, SettingsLiveUnderTheCompanyApplicationAndSection) {
  EXPECT_EQ(SettingsRegistryPath(), L"Software\\Vantrel\\quorvAccess\\Quorvex MPC85xx");
}

TEST_F(RegistryStoreTest, OpeningCreatesTheKeyWithoutValues) {
  { RegistrySettingsStore store(kScratchKey); }
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kScratchKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  // Starts at 99, so that a count left unset cannot pass as zero.
  DWORD values = 99;
  EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 0u);
  RegCloseKey(key);
}

TEST_F(RegistryStoreTest, NumbersAreDwordsWithMinusOneAsAllBitsSet) {
  RegistrySettingsStore store(kScratchKey);
  // -1 must be stored as the DWORD 0xFFFFFFFF and still read back as -1.
  for (const std::int32_t value : {0, 2, 18, -1, 40}) {
    store.WriteNumber("ComPort", value);
    DWORD type = 0;
    std::vector<BYTE> bytes;
    ASSERT_TRUE(Raw(L"ComPort", type, bytes));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    ASSERT_EQ(bytes.size(), 4u);
    DWORD bits = 0;
    std::memcpy(&bits, bytes.data(), 4);
    EXPECT_EQ(bits, static_cast<DWORD>(value));
    EXPECT_EQ(store.ReadNumber("ComPort"), value);
  }
}

TEST_F(RegistryStoreTest, TextsAreStringsKeptAsTyped) {
  RegistrySettingsStore store(kScratchKey);
  // The empty string must also be stored as REG_SZ and read back as empty.
  for (const std::string text : {"192.168.1.10", "", "not an address at all", "255.255.255.255"}) {
    store.WriteText("QuorvIP", text);
    DWORD type = 0;
    std::vector<BYTE> bytes;
    ASSERT_TRUE(Raw(L"QuorvIP", type, bytes));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(store.ReadText("QuorvIP"), text);
  }
}

TEST_F(RegistryStoreTest, AbsentOrMistypedValuesReadAsAbsent) {
  RegistrySettingsStore store(kScratchKey);
  EXPECT_EQ(store.ReadNumber("Baudrate"), std::nullopt);
  EXPECT_EQ(store.ReadText("Subnet"), std::nullopt);
  // Text stored under a number's name, and a number stored under a text's name, must read as
  // absent instead of being converted.
  store.WriteText("Baudrate", "3");
  store.WriteNumber("Subnet", 3);
  EXPECT_EQ(store.ReadNumber("Baudrate"), std::nullopt);
  EXPECT_EQ(store.ReadText("Subnet"), std::nullopt);
  // A string stored without its terminator reads whole.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kScratchKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  // Four wide characters with no terminating zero, so sizeof gives 8 bytes.
  const wchar_t bare[] = {L'1', L'0', L'.', L'0'};
  RegSetValueExW(key, L"Gateway", 0, REG_SZ, reinterpret_cast<const BYTE*>(bare), sizeof bare);
  RegCloseKey(key);
  EXPECT_EQ(store.ReadText("Gateway"), "10.0");
}

}  // namespace
}  // namespace quorv
