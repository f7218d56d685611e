// The window's message boxes as Qt builds them.
#pragma once

#include <QMessageBox>
#include <memory>

#include "app/dialog_view.h"

namespace quorv {

// Caption, text, icon and buttons of the request; a detail goes under the
// text. Yes/No boxes have Yes as the default button.
std::unique_ptr<QMessageBox> MakeMessageBox(const MessageBoxRequest& request, QWidget* parent);

// The answer for the button that closed the box.
MsgAnswer AnswerFor(int standardButton);

}  // namespace quorv
