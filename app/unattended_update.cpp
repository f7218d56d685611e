#include "app/unattended_update.h"

#include <QBuffer>
#include <QByteArray>
#include <QPixmap>
#include <QPushButton>
#include <cstdio>

#include "app/quorvsetup_window.h"
#include "firmware/output_file.h"

namespace quorv {
namespace {

bool Click(QuorvsetupWindow& window, int id) {
  auto* button = qobject_cast<QPushButton*>(window.Control(id));
  if (!button || !button->isEnabled()) return false;
  button->click();  // the action runs to its end inside the click
  return true;
}

std::string Status(const QuorvsetupWindow& window) {
  return window.ControlText(kCtlStatus);
}

}  // namespace

void RunUnattendedUpdate(QuorvsetupWindow& window, const QString& picture, bool& passed) {
  window.SetMessageBoxHook([](const MessageBoxRequest& request) {
    std::fprintf(stderr, "quorvsetup: message box: %s\n", request.text.c_str());
    return request.buttons == MsgButtons::kYesNo ? MsgAnswer::kYes : MsgAnswer::kOkPressed;
  });
  Click(window, kCtlConnect);
  std::printf("quorvsetup: %s\n", Status(window).c_str());
  bool ok = window.Dialog().ConnectPassed();
  if (ok && Click(window, kCtlUpdate)) {
    std::printf("quorvsetup: %s\n", Status(window).c_str());
    ok = window.Dialog().UpdatePassed();
  }
  // Encoded in memory, then written as every file of the tool is.
  QByteArray png;
  QBuffer buffer(&png);
  const bool saved =
      buffer.open(QIODevice::WriteOnly) && window.grab().save(&buffer, "PNG") &&
      !WriteOutputFile(std::filesystem::path(picture.toStdString()),
                       std::string_view(png.constData(), static_cast<std::size_t>(png.size())),
                       true);
  std::printf("quorvsetup: %s %s\n", saved ? "window saved as" : "could not save the window as",
              picture.toLocal8Bit().constData());
  std::fflush(stdout);
  passed = ok && saved;
  // A signal may have closed the dialog already. An Ok refused (an invalid
  // stored IP address) leaves the dialog open: Cancel then.
  if (window.isVisible()) Click(window, kCtlOk);
  if (window.isVisible()) Click(window, kCtlCancel);
}

}  // namespace quorv
