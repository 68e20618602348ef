// Message boxes in real windows: the Windows style's buttons, icon and default button, and the answer of the button
// pressed (Escape and the close box answer as Windows lets them).
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include "platform/toolkit/qt/QtInternals.h"

namespace platform::toolkit::qt {

int QtBackend::MessageBox(const MessageBoxRequest& request) {
  impl_->DropDeadForms();
  QWidget* parent = nullptr;
  for (auto it = impl_->loops.rbegin(); it != impl_->loops.rend() && !parent; ++it) {
    if (FormWindow* w = impl_->WindowFor(*it->form); w && w->isVisible()) parent = w;
  }
  QMessageBox box(parent);
  box.setObjectName(QStringLiteral("MessageBox"));
  // Qt puts the program's name on a window without a title; a box given an empty title shows an empty bar.
  box.setWindowTitle(request.title.empty() ? QStringLiteral(" ") : WindowTitle(request.title));
  // The face and size of the dialogs, so that boxes and dialogs look like one program.
  box.setFont(impl_->fonts.Make(Font{}));
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(request.text));
  switch (request.style & 0x70) {
    case MB_ICONSTOP:
      box.setIcon(QMessageBox::Critical);
      break;
    case MB_ICONQUESTION:
      box.setIcon(QMessageBox::Question);
      break;
    case MB_ICONEXCLAMATION:
      box.setIcon(QMessageBox::Warning);
      break;
    case MB_ICONINFORMATION:
      box.setIcon(QMessageBox::Information);
      break;
    default:
      box.setIcon(QMessageBox::NoIcon);
      break;
  }
  const std::vector<int> answers = MessageBoxButtons(request.style);
  std::map<QAbstractButton*, int> answerOf;
  QPushButton* cancel = nullptr;
  for (int answer : answers) {
    QMessageBox::StandardButton standard = QMessageBox::Ok;
    switch (answer) {
      case IDCANCEL:
        standard = QMessageBox::Cancel;
        break;
      case IDABORT:
        standard = QMessageBox::Abort;
        break;
      case IDRETRY:
        standard = QMessageBox::Retry;
        break;
      case IDIGNORE:
        standard = QMessageBox::Ignore;
        break;
      case IDYES:
        standard = QMessageBox::Yes;
        break;
      case IDNO:
        standard = QMessageBox::No;
        break;
      default:
        standard = QMessageBox::Ok;
        break;
    }
    QPushButton* button = box.addButton(standard);
    button->setIcon(QIcon());  // buttons of the dialogs carry no icons either
    answerOf[button] = answer;
    if (answer == IDCANCEL) cancel = button;
    if (answer == MessageBoxDefaultAnswer(request.style)) box.setDefaultButton(button);
  }
  // Escape and the close box answer Cancel, or the only button; a box that has neither cannot be closed.
  struct Unclosable : QObject {
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Close) {
        e->ignore();
        return true;
      }
      return e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape;
    }
  } unclosable;
  if (cancel) {
    box.setEscapeButton(cancel);
  } else if (answers.size() == 1) {
    box.setEscapeButton(box.buttons().front());
  } else {
    box.installEventFilter(&unclosable);
  }
  // The arrow over a box, whatever the program's pointer.
  const bool busy = impl_->cursorOverridden;
  if (busy) QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
  box.exec();
  if (busy) QGuiApplication::restoreOverrideCursor();
  box.removeEventFilter(&unclosable);
  const auto it = answerOf.find(box.clickedButton());
  const int answer = it != answerOf.end() ? it->second : MessageBoxLeavingAnswer(request.style);
  impl_->RethrowPending();
  return answer;
}

}  // namespace platform::toolkit::qt
