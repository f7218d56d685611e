// quorvsetup.exe: the desktop dialog with the system's own controls, which
// connects to the probe's loader, updates its firmware and logic, erases it
// and writes its network setup.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/settings_store.h"
#include "app/win32/quorvsetup_win32_window.h"
#include "app/win32/registry_settings_store.h"
#include "app/win32/unattended_update_win32.h"
#include "app/win32/wide_text.h"
#include "quorv_version.h"

namespace {

constexpr const char* kHelp = R"(Usage: quorvsetup [OPTIONS]

The desktop dialog for the Quorvex probe's boot loader: choose the COM port
and the line speed, Connect, then read the versions (Current), bring firmware
and logic to the newest images (Update), erase the probe (Erase) or write its
network setup (Transmit). Ok or Cancel starts the probe's firmware and closes
the dialog; Ok also stores the port, speed and addresses for the next start.

Options:
  -h, --help     print this help and exit
  --version      print the version and exit
  --unattended-update PICTURE
                 run by itself: Connect, then Update when it is enabled,
                 save the window as PICTURE (BMP), then Ok; the exit status
                 is 0 when all of it passed (for demonstrations and tests
                 on a display nobody watches)

Images:
  Images are taken from the program's own folder. The environment variable
  QUORV_IMAGES names another folder to use instead.

Settings:
  The last port, speed and addresses live in the registry under
  HKEY_CURRENT_USER\Software\Vantrel\quorvAccess\Quorvex MPC85xx.
)";

std::vector<std::wstring> Arguments() {
  std::vector<std::wstring> arguments;
  int count = 0;
  if (LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) arguments.emplace_back(list[i]);
    LocalFree(list);
  }
  return arguments;
}

// A program without a console writes to the console it was started from, if
// any, unless its output goes to a file or pipe already.
void WriteOut(const std::string& text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if ((out == nullptr || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    out = GetStdHandle(STD_OUTPUT_HANDLE);
  }
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const std::vector<std::wstring> arguments = Arguments();
  std::wstring picture;
  bool unattended = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == L"--help" || arguments[i] == L"-h") {
      WriteOut(kHelp);
      return 0;
    }
    if (arguments[i] == L"--version") {
      WriteOut(quorv::VersionLine("quorvsetup") + "\n");
      return 0;
    }
    if (arguments[i] == L"--unattended-update") {
      if (i + 1 >= arguments.size()) {
        std::fputs("quorvsetup: --unattended-update needs a picture file name\n", stderr);
        return 2;
      }
      unattended = true;
      picture = arguments[++i];
    }
  }

  quorv::DialogEnvironment environment;
  if (const wchar_t* named = _wgetenv(L"QUORV_IMAGES"); named && *named) {
    environment.imageDirectory = std::filesystem::path(named);
  }
  // The store opens (and so creates) the settings key before the dialog.
  quorv::RegistrySettingsStore store;
  quorv::QuorvsetupWin32Window window(std::move(environment));
  quorv::LoadDialogSettings(store, window.Dialog());
  bool passed = true;
  if (unattended) {
    passed = false;
    window.WhenShown([&] { quorv::RunUnattendedUpdate(window, picture, passed); });
  }
  if (!window.Create()) {
    std::fputs("quorvsetup: the window could not be created\n", stderr);
    return 1;
  }
  if (window.Run() == quorv::kIdOk) quorv::SaveDialogSettings(store, window.Dialog());
  return passed ? 0 : 1;
}
