/*
 * Produces the help text for the dialog and reads the image directory override from the
 * environment. DialogUsage assembles one text for both window kinds, switching the port wording,
 * the help flags, the picture format and the closing sections on whether the kind is kQt.
 */
#include "app/program_options.h"

#include <cstdlib>

namespace quorv {

std::string DialogUsage(DialogWindowKind kind) {
  const bool qt = kind == DialogWindowKind::kQt;
  // Raw strings hold the text literally, so their line breaks and indentation become part of the
  // output.
  std::string text = R"(Usage: quorvsetup [OPTIONS]

The desktop dialog for the Quorvex probe's boot loader: choose the )";
  text += qt ? "serial port" : "COM port";
  text += R"(
and the line speed, Connect, then read the versions (Current), bring firmware
and logic to the newest images (Update), erase the probe (Erase) or write its
network setup (Transmit). Ok or Cancel starts the probe's firmware and closes
the dialog; Ok also stores the port, speed and addresses for the next start.

Options:
)";
  text += qt ? "  -h, --help     print this help and exit\n"
             : "  /?, -h, --help show this help and exit\n";
  text += R"(  --version      print the version and exit
  --unattended-update PICTURE
                 run by itself: Connect, then Update when it is enabled,
                 save the window as PICTURE ()";
  text += qt ? "PNG" : "BMP";
  text += R"(), then Ok; the exit status
                 is 0 when all of it passed (for demonstrations and tests
                 on a display nobody watches)
)";
  // Only the Qt form describes Qt's options, the installed image folder, signals and the settings
  // file; the other form names just the program's folder and a registry key.
  if (qt) {
    text += R"(  Qt's own options (-platform, -style, ...) are accepted as well.

Images:
  Images are taken from the program's own directory when it holds any, else
  from the installed folder ../share/quorvaccess/images beside the program's
  directory. The environment variable QUORV_IMAGES names the one directory to
  use instead.

Signals:
  SIGINT, SIGTERM and SIGHUP close the dialog as its close button does: an
  action in progress first stops at its next safe point or finishes the step
  that must not be cut (the EPLD steps, the setup block write). A second
  signal ends the program at once. The exit status is 128 + the signal's
  number (the second one's when it ended the program).

Settings:
  The last port, speed and addresses live in
  ~/.config/Vantrel/quorvAccess.conf (on Windows in the registry under
  HKEY_CURRENT_USER\Software\Vantrel\quorvAccess).
)";
  } else {
    text += R"(
Images:
  Images are taken from the program's own folder. The environment variable
  QUORV_IMAGES names another folder to use instead.

Settings:
  The last port, speed and addresses live in the registry under
  HKEY_CURRENT_USER\Software\Vantrel\quorvAccess\Quorvex MPC85xx.
)";
  }
  return text;
}

std::optional<std::filesystem::path> ImageDirectoryFromEnvironment() {
#ifdef _WIN32
  // The wide form, so that a folder name outside the ANSI code page survives.
  const wchar_t* named = _wgetenv(L"QUORV_IMAGES");
#else
  const char* named = std::getenv("QUORV_IMAGES");
#endif
  // An unset variable and one set to an empty string both give nullopt.
  if (named == nullptr || *named == 0) return std::nullopt;
  return std::filesystem::path(named);
}

}  // namespace quorv
