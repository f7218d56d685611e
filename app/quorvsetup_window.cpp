#include "app/quorvsetup_window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <algorithm>

#include "app/about_dlg.h"
#include "app/app_icon.h"
#include "app/message_box.h"

namespace quorv {
namespace {

QString ToQt(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The typing limit of an edit box: typing stops at the limit, but a longer
// text that the program set is kept whole (and then refused by the take), so
// the box's length cap follows such a text down as the user shortens it.
const char* const kTypingLimit = "typingLimit";

void FitLengthCap(QLineEdit* edit, int textLength) {
  const QVariant limit = edit->property(kTypingLimit);
  if (limit.isValid()) edit->setMaxLength(std::max(limit.toInt(), textLength));
}

// The template sizes its labels for a narrower font than the sans-serif
// fonts found here: a label whose text does not fit grows away from its
// anchored side (right-aligned to the left, centred to both sides), so that
// "Version:" is not clipped.
QRect FitLabel(const QLabel* label, QRect geometry) {
  const int needed = label->fontMetrics().horizontalAdvance(label->text());
  const int extra = needed - geometry.width();
  if (label->text().isEmpty() || extra <= 0) return geometry;
  if (label->alignment() & Qt::AlignRight)
    geometry.setLeft(geometry.left() - extra);
  else if (label->alignment() & Qt::AlignHCenter)
    geometry.adjust(-(extra + 1) / 2, 0, extra / 2 + 1, 0);
  else
    geometry.setWidth(needed);
  return geometry;
}

// The typed-path port list's box: a device path too long for the box is
// shown shortened in the middle while the box is not being edited, so that
// both its start and its end (the device number) stay visible. The text
// itself stays whole.
class MiddleElidingLineEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  void paintEvent(QPaintEvent* event) override {
    constexpr int kQLineEditMargin = 2;  // QLineEdit's own horizontal text margin
    const QRect area = contentsRect().adjusted(kQLineEditMargin + textMargins().left(), 0,
                                               -kQLineEditMargin - textMargins().right(), 0);
    if (hasFocus() || fontMetrics().horizontalAdvance(text()) <= area.width()) {
      QLineEdit::paintEvent(event);
      return;
    }
    QPainter painter(this);
    painter.fillRect(rect(), palette().brush(QPalette::Base));
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
  }
};

// Left and right edges of the two lists where the port list shows device
// paths: from just right of their labels to just inside the Channel frame.
constexpr int kPathListLeft = 42;
constexpr int kPathListRight = 112;

// A group's frame line runs through the middle of its title, as the template
// was laid out for; styles that draw the frame below the title would run it
// through the controls at the top of a group (the Current button).
const char* const kGroupBoxStyle =
    "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 0.5em; }"
    "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
    " left: 6px; padding: 0 2px; }";

// While an action that a Cancel may stop runs, input reaches the window only
// as a Cancel: a click on the Cancel button, Esc, or closing the window.
class CancelOnlyFilter : public QObject {
 public:
  explicit CancelOnlyFilter(QWidget* cancel) : cancel_(cancel) {}

  bool eventFilter(QObject* target, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
        return target != cancel_;
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        return static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape;
      case QEvent::Wheel:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::ContextMenu:
      case QEvent::Shortcut:
      case QEvent::ShortcutOverride:
        return true;
      default:
        return false;  // painting, timers, closing
    }
  }

 private:
  QWidget* cancel_;
};

}  // namespace

QuorvsetupWindow::QuorvsetupWindow(DialogEnvironment environment, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      units_(DialogFont()),
      dialog_(*this, std::move(environment)) {
  setFont(DialogFont());
  setWindowTitle(ToQt(kMainCaption));
  setWindowIcon(AppIcon());
  setFixedSize(units_.Size(kMainDialogSize.w, kMainDialogSize.h));
  CreateControls();
  // Where the platform reserves F1 for help, this program's help is its About box.
  auto* about = new QShortcut(QKeySequence::HelpContents, this);
  connect(about, &QShortcut::activated, this,
          [this] { dialog_.OnSysCommand(kSysCommandAbout, 0); });
  sinceKeepAlive_.start();
}

QuorvsetupWindow::~QuorvsetupWindow() {
  while (waitDepth_ > 0) QuorvsetupWindow::EndWaitCursor();  // this class's own, on purpose
}

void QuorvsetupWindow::CreateControls() {
  // Created in template order: later controls lie above the group boxes, and
  // the tab order is the creation order.
  for (const ControlTemplate& control : kMainDialogControls) {
    const QString text = ToQt(control.text);
    QWidget* widget = nullptr;
    switch (control.kind) {
      case ControlKind::kGroupBox:
        widget = new QGroupBox(text, this);
        widget->setStyleSheet(kGroupBoxStyle);
        break;
      case ControlKind::kLabel:
      case ControlKind::kLabelRight:
      case ControlKind::kLabelCentre:
      case ControlKind::kIcon: {
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        const Qt::Alignment horizontal = control.kind == ControlKind::kLabelRight ? Qt::AlignRight
                                         : control.kind == ControlKind::kLabelCentre
                                             ? Qt::AlignHCenter
                                             : Qt::AlignLeft;
        label->setAlignment(horizontal | Qt::AlignTop);
        widget = label;
        break;
      }
      case ControlKind::kPushButton:
      case ControlKind::kDefaultPushButton: {
        auto* button = new QPushButton(text, this);
        button->setDefault(control.kind == ControlKind::kDefaultPushButton);
        connect(button, &QPushButton::clicked, this, [this, id = control.id] {
          if (id == kCtlCancel) {
            reject();
          } else {
            dialog_.OnCommand(id);
          }
        });
        widget = button;
        break;
      }
      case ControlKind::kEditBox:
        widget = new QLineEdit(text, this);
        break;
      case ControlKind::kDropDownList: {
        auto* list = new QComboBox(this);
        const bool typed = control.id == kCtlPort && kPortListTakesTypedPaths;
        list->setEditable(typed);
        if (typed) {
          list->setLineEdit(new MiddleElidingLineEdit(list));
          list->setInsertPolicy(QComboBox::NoInsert);
          connect(list, &QComboBox::activated, list,
                  [list] { list->lineEdit()->setCursorPosition(0); });
          connect(list, &QComboBox::currentIndexChanged, this, [this, list] { ShowBoxText(list); });
          connect(list, &QComboBox::editTextChanged, list, [list](const QString& edited) {
            const int index = list->currentIndex();
            const bool entry = index >= 0 && list->itemData(index).toString() == edited;
            list->setToolTip(entry ? list->itemText(index) : edited);
          });
        }
        widget = list;
        break;
      }
    }
    QRect geometry = units_.Rect(control.x, control.y, control.w, control.h);
    if (auto* list = qobject_cast<QComboBox*>(widget)) {
      // Device paths are longer than the COM names the lists were laid out
      // for: both lists take the width of their group, left of them only
      // their labels.
      if (kPortListTakesTypedPaths) {
        geometry.setLeft(units_.X(kPathListLeft));
        geometry.setRight(units_.X(kPathListRight));
      }
      // The template's height is that of the dropped-down list.
      const int boxHeight = list->sizeHint().height();
      list->setMaxVisibleItems(std::max(1, (geometry.height() - boxHeight) / units_.Y(8)));
      geometry.setHeight(boxHeight);
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) geometry = FitLabel(label, geometry);
    widget->setGeometry(geometry);
    widget->setProperty("controlId", control.id);
    if (control.id != kNoId) {
      widget->setObjectName(QStringLiteral("control_%1").arg(control.id));
      controls_[control.id] = widget;
    }
  }
}

QWidget* QuorvsetupWindow::Control(int id) const {
  const auto found = controls_.find(id);
  return found == controls_.end() ? nullptr : found->second;
}

QComboBox* QuorvsetupWindow::List(int id) const {
  return qobject_cast<QComboBox*>(Control(id));
}

void QuorvsetupWindow::setVisible(bool visible) {
  if (visible && !opened_) {
    opened_ = true;
    const bool focusFirst = dialog_.OnInitDialog();
    if (const QScreen* screen = this->screen()) {
      move(screen->availableGeometry().center() - rect().center());
    }
    QDialog::setVisible(true);
    if (focusFirst) Control(kCtlConnect)->setFocus(Qt::TabFocusReason);
    return;
  }
  QDialog::setVisible(visible);
}

// ---------------------------------------------------------------------------
// Controls

void QuorvsetupWindow::SetControlText(int id, const std::string& text) {
  QWidget* widget = Control(id);
  const QString qtext = QString::fromStdString(text);
  if (auto* label = qobject_cast<QLabel*>(widget))
    label->setText(qtext);
  else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    FitLengthCap(edit, qtext.size());
    edit->setText(qtext);
  } else if (auto* button = qobject_cast<QPushButton*>(widget))
    button->setText(qtext);
  if (id == kCtlStatus) {
    // The status line changes during long actions: let it be painted now,
    // while user input waits until the action ends.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    sinceKeepAlive_.restart();
  }
}

std::string QuorvsetupWindow::ControlText(int id) const {
  QWidget* widget = Control(id);
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text().toStdString();
  if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text().toStdString();
  return {};
}

void QuorvsetupWindow::EnableControl(int id, bool enabled) {
  if (QWidget* widget = Control(id)) widget->setEnabled(enabled);
}

void QuorvsetupWindow::FocusControl(int id) {
  QWidget* widget = Control(id);
  if (!widget) return;
  widget->setFocus(Qt::OtherFocusReason);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->selectAll();
}

void QuorvsetupWindow::LimitText(int id, int maxChars) {
  auto* edit = qobject_cast<QLineEdit*>(Control(id));
  if (!edit) return;
  const bool first = !edit->property(kTypingLimit).isValid();
  edit->setProperty(kTypingLimit, maxChars);
  FitLengthCap(edit, edit->text().size());
  if (first) {
    connect(edit, &QLineEdit::textChanged, edit,
            [edit](const QString& text) { FitLengthCap(edit, text.size()); });
  }
}

void QuorvsetupWindow::FillList(int id, const std::vector<std::string>& entries) {
  QComboBox* list = List(id);
  if (!list) return;
  list->clear();
  for (const std::string& entry : entries) list->addItem(QString::fromStdString(entry));
  // Entries with an adapter's name are wider than the box; the open list is not.
  list->view()->setMinimumWidth(list->view()->sizeHintForColumn(0) + units_.X(8));
  list->setCurrentIndex(-1);
}

void QuorvsetupWindow::SetListBoxTexts(int id, const std::vector<std::string>& texts) {
  QComboBox* list = List(id);
  if (!list || !list->isEditable()) return;
  for (int i = 0; i < list->count() && i < static_cast<int>(texts.size()); ++i) {
    list->setItemData(i, QString::fromStdString(texts[static_cast<std::size_t>(i)]));
  }
  ShowBoxText(list);
}

// An entry chosen in the typed-path list shows its device path in the box.
void QuorvsetupWindow::ShowBoxText(QComboBox* list) {
  const int index = list->currentIndex();
  if (index < 0) return;
  const QString text = list->itemData(index).toString();
  if (!text.isEmpty()) list->setEditText(text);
  list->lineEdit()->setCursorPosition(0);
}

void QuorvsetupWindow::SelectListEntry(int id, int index) {
  QComboBox* list = List(id);
  if (!list) return;
  list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
  if (list->isEditable() && list->currentIndex() < 0) list->setEditText(QString());
  // Qt puts the entry's text back even when the index stays the same.
  if (list->isEditable()) ShowBoxText(list);
}

int QuorvsetupWindow::SelectedListEntry(int id) const {
  const QComboBox* list = List(id);
  return list ? list->currentIndex() : -1;
}

std::string QuorvsetupWindow::ListEditText(int id) const {
  const QComboBox* list = List(id);
  return list ? list->currentText().toStdString() : std::string();
}

void QuorvsetupWindow::SetListEditText(int id, const std::string& text) {
  QComboBox* list = List(id);
  if (list && list->isEditable()) list->setEditText(QString::fromStdString(text));
}

// ---------------------------------------------------------------------------
// Boxes, cursor, repainting, ending

MsgAnswer QuorvsetupWindow::ShowMessageBox(const MessageBoxRequest& request) {
  if (messageBoxHook_) return messageBoxHook_(request);
  // The user must see an arrow over the box, whatever waits behind it.
  const int depth = waitDepth_;
  for (int i = 0; i < depth; ++i) QApplication::restoreOverrideCursor();
  const std::unique_ptr<QMessageBox> box = MakeMessageBox(request, this);
  const MsgAnswer answer = AnswerFor(box->exec());
  for (int i = 0; i < depth; ++i) QApplication::setOverrideCursor(Qt::WaitCursor);
  return answer;
}

void QuorvsetupWindow::BeginWaitCursor() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ++waitDepth_;
}

void QuorvsetupWindow::EndWaitCursor() {
  if (waitDepth_ == 0) return;
  --waitDepth_;
  QApplication::restoreOverrideCursor();
}

void QuorvsetupWindow::KeepAlive() {
  // Often enough that the window never looks hung, seldom enough to cost nothing.
  constexpr qint64 kIntervalMs = 40;
  if (sinceKeepAlive_.elapsed() < kIntervalMs) return;
  if (dialog_.TakesCancel()) {
    // Connect may wait long for a silent port, an update runs for minutes:
    // a Cancel (the button, Esc, the close button) is taken now, every other
    // input is dropped.
    CancelOnlyFilter filter(Control(kCtlCancel));
    QCoreApplication::instance()->installEventFilter(&filter);
    QCoreApplication::processEvents();
    QCoreApplication::instance()->removeEventFilter(&filter);
  } else {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  sinceKeepAlive_.restart();
}

void QuorvsetupWindow::EndDialog(int result) {
  done(result);
}

void QuorvsetupWindow::ShowAbout() {
  CAboutDlg about(this);
  about.exec();
}

void QuorvsetupWindow::accept() {
  dialog_.OnOK();
}

void QuorvsetupWindow::reject() {
  // Closing while an action runs waits for it: the dialog asks it to stop at
  // its next safe point and runs Cancel when it has ended.
  if (dialog_.Busy()) {
    dialog_.RequestCancel();
    return;
  }
  dialog_.OnCancel();
}

void QuorvsetupWindow::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* about = menu.addAction(ToQt(kAboutMenuText));
  if (menu.exec(event->globalPos()) == about) dialog_.OnSysCommand(kSysCommandAbout, 0);
}

}  // namespace quorv
