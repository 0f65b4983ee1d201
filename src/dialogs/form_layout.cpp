#include "dialogs/form_layout.h"

#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace bsync {

void MakeDialogWindow(QWidget* form, const char* caption, int width, int height) {
  form->setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  form->setWindowTitle(QString::fromUtf8(caption));
  form->setFixedSize(width, height);
  // The controls have the sizes of a 96-dpi form made for an 11-pixel sans-serif font with
  // Arial's widths; a wider font would cut the labels' texts.
  QFont font = form->font();
  font.setFamilies({"Liberation Sans", "Arial", "Helvetica", "Nimbus Sans"});
  font.setPixelSize(11);
  form->setFont(font);
}

void CentreOnScreen(QWidget* form) {
  const QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QRect frame = form->frameGeometry();
  form->move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

void MakePasswordEdit(QLineEdit* edit) {
  edit->setEchoMode(QLineEdit::Password);
  edit->setStyleSheet("lineedit-password-character: 42");  // "*"
}

QFrame* MakePanel(QWidget* form, int left, int top, int width, int height) {
  auto* panel = new QFrame(form);
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  return Place(panel, "Panel1", left, top, width, height);
}

}  // namespace bsync
