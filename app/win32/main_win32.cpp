// quorvsetup.exe: the desktop dialog with the system's own controls, which
// connects to the probe's loader, updates its firmware and logic, erases it
// and writes its network setup.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/program_options.h"
#include "app/settings_store.h"
#include "app/win32/quorvsetup_win32_window.h"
#include "app/win32/registry_settings_store.h"
#include "app/win32/unattended_update_win32.h"
#include "app/win32/wide_text.h"
#include "quorv_version.h"

namespace {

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
void Write(DWORD which, const std::string& text) {
  HANDLE out = GetStdHandle(which);
  if ((out == nullptr || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    out = GetStdHandle(which);
  }
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void WriteOut(const std::string& text) {
  Write(STD_OUTPUT_HANDLE, text);
}

// Output that a script captures: stdout goes to a file or a pipe.
bool OutputRedirected() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(out);
  return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

// The usage, as a Windows program gives it: in a box, or as text where the
// output is captured. `problem` leads it when the command line was refused.
void ShowUsage(const std::string& problem) {
  const std::string usage = quorv::DialogUsage(quorv::DialogWindowKind::kWin32);
  if (OutputRedirected()) {
    if (!problem.empty()) Write(STD_ERROR_HANDLE, "quorvsetup: " + problem + "\n");
    WriteOut(usage);
    return;
  }
  const std::string text = problem.empty() ? usage : problem + "\n\n" + usage;
  const UINT icon = problem.empty() ? UINT{MB_ICONINFORMATION} : UINT{MB_ICONWARNING};
  MessageBoxW(nullptr, quorv::Widen(text).c_str(), L"quorvAccess", MB_OK | icon);
}

// The system's own words for an error code, with the code.
std::string SystemReason(DWORD error) {
  if (error == 0) return "the system gave no reason";
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::wstring words = length != 0 && text ? std::wstring(text, length) : std::wstring();
  if (text) LocalFree(text);
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' ||
                            words.back() == L' ' || words.back() == L'.')) {
    words.pop_back();
  }
  const std::string code = "error " + std::to_string(error);
  return words.empty() ? code : quorv::Narrow(words) + " (" + code + ")";
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const std::vector<std::wstring> arguments = Arguments();
  std::wstring picture;
  bool unattended = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == L"--help" || arguments[i] == L"-h" || arguments[i] == L"/?" ||
        arguments[i] == L"-?") {
      ShowUsage({});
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
      continue;
    }
    // Anything else would otherwise open the dialog as if it had not been given.
    ShowUsage("unknown option '" + quorv::Narrow(arguments[i]) + "'");
    return 2;
  }

  quorv::DialogEnvironment environment;
  environment.imageDirectory = quorv::ImageDirectoryFromEnvironment();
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
    const std::string reason =
        "the window could not be created: " + SystemReason(window.CreateError());
    Write(STD_ERROR_HANDLE, "quorvsetup: " + reason + "\n");
    MessageBoxW(nullptr, quorv::Widen(reason).c_str(), L"quorvAccess", MB_OK | MB_ICONERROR);
    return 1;
  }
  if (window.Run() == quorv::kIdOk) quorv::SaveDialogSettings(store, window.Dialog());
  return passed ? 0 : 1;
}
