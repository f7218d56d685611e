// The About box: the icon, the program's version and the processors it
// serves. It closes with Esc, Enter or its close button.
#pragma once

#include <QDialog>
#include <QLabel>
#include <string>

namespace quorv {

class CAboutDlg : public QDialog {
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);

  std::string m_targetText;  // shown in control 1000

  // Sets the target text and shows it, so the control always holds it.
  void DoDataExchange();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QLabel* target_ = nullptr;
};

}  // namespace quorv
