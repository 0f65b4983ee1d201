#include "dialogs/message_boxes.h"

#include <QMessageBox>
#include <QString>

namespace bsync {
namespace {

constexpr char kBoxTitle[] = "Brindle-Sync";

}  // namespace

void QtMessageBoxes::Message(const std::string& text) {
  QMessageBox box(QMessageBox::Information, kBoxTitle, QString::fromStdString(text),
                  QMessageBox::Ok);
  box.exec();
}

bool QtMessageBoxes::Confirm(const std::string& text) {
  QMessageBox box(QMessageBox::Question, kBoxTitle, QString::fromStdString(text),
                  QMessageBox::Ok | QMessageBox::Cancel);
  box.setDefaultButton(QMessageBox::Ok);
  return box.exec() == QMessageBox::Ok;
}

}  // namespace bsync
