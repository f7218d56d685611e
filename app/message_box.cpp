/*
 * Turns a MessageBoxRequest into a QMessageBox and maps the standard button that closed the box
 * back to a MsgAnswer.
 */
#include "app/message_box.h"

namespace quorv {
namespace {

QMessageBox::Icon QtIcon(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::kExclamation:
      return QMessageBox::Warning;
    case MsgIcon::kQuestion:
      return QMessageBox::Question;
    case MsgIcon::kInformation:
      return QMessageBox::Information;
    // kNone, and any value the switch does not name, ends up with no icon.
    case MsgIcon::kNone:
      break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

std::unique_ptr<QMessageBox> MakeMessageBox(const MessageBoxRequest& request, QWidget* parent) {
  const bool yesNo = request.buttons == MsgButtons::kYesNo;
  auto box = std::make_unique<QMessageBox>(
      QtIcon(request.icon), QString::fromStdString(request.caption),
      QString::fromStdString(request.text),
      yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, parent);
  // Plain text keeps characters such as < in the request from being read as rich-text markup.
  box->setTextFormat(Qt::PlainText);
  box->setDefaultButton(yesNo ? QMessageBox::Yes : QMessageBox::Ok);
  if (!request.detail.empty()) box->setInformativeText(QString::fromStdString(request.detail));
  return box;
}

MsgAnswer AnswerFor(int standardButton) {
  switch (standardButton) {
    case QMessageBox::Yes:
      return MsgAnswer::kYes;
    case QMessageBox::No:
      return MsgAnswer::kNo;
    // Ok, and any button other than Yes or No, counts as kOkPressed.
    default:
      return MsgAnswer::kOkPressed;
  }
}

}  // namespace quorv
