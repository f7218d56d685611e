/*
 * Builds the About box from the kAboutDialogControls table, sizing and placing every label in
 * dialog units of the 8-point dialog font. The constructor records the target label, then calls
 * DoDataExchange, which fills that label from m_targetText; keyPressEvent lets Enter close the
 * box.
 */
#include "app/about_dlg.h"

#include <QKeyEvent>

#include "app/app_icon.h"
#include "app/dialog_resources.h"
#include "app/dialog_units.h"

namespace quorv {

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setFont(DialogFont());
  const DialogUnits units(font());
  setWindowTitle(QString::fromUtf8(kAboutCaption.data(), kAboutCaption.size()));
  setFixedSize(units.Size(kAboutDialogSize.w, kAboutDialogSize.h));
  for (const ControlTemplate& control : kAboutDialogControls) {
    auto* label = new QLabel(this);
    label->setGeometry(units.Rect(control.x, control.y, control.w, control.h));
    label->setProperty("controlId", control.id);
    if (control.kind == ControlKind::kIcon) {
      label->setPixmap(DrawAppIcon(32));
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      continue;
    }
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setText(
        QString::fromUtf8(control.text.data(), static_cast<qsizetype>(control.text.size())));
    if (control.id == kCtlAboutTarget) {
      target_ = label;
      label->setObjectName(QStringLiteral("control_%1").arg(control.id));
    }
  }
  if (parent) {
    // At (30, 35) in the client area of the window that owns it.
    const DialogUnits parentUnits(parent->font());
    // The offset uses the parent's own font for its units, not the dialog font, and mapToGlobal
    // turns that client-area point into the screen position that move needs.
    move(parent->mapToGlobal(QPoint(parentUnits.X(kAboutDialogX), parentUnits.Y(kAboutDialogY))));
  }
  DoDataExchange();
}

void CAboutDlg::DoDataExchange() {
  m_targetText = std::string(kAboutTargetText);
  // target_ is set only by the constructor's loop, so this must run after the loop has met the
  // kCtlAboutTarget entry.
  target_->setText(QString::fromStdString(m_targetText));
}

void CAboutDlg::keyPressEvent(QKeyEvent* event) {
  // The box has no buttons; Enter closes it as Esc does.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // accept ends the box as accepted; any other key, Esc among them, goes on to QDialog's own
    // handling.
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace quorv
