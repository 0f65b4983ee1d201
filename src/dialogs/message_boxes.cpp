/*
 * Shows the account dialogs' message boxes as QMessageBox windows titled with the program's name.
 * Each box runs modally with exec, so the call returns only once the user has closed it.
 */
#include "dialogs/message_boxes.h"

#include <QMessageBox>
#include <QString>

namespace bsync {
namespace {

constexpr char kBoxTitle[] = "Brindle-Sync";

// Builds an OK and Cancel box with the given default button; any answer but OK counts as no.
bool Ask(const std::string& text, QMessageBox::StandardButton defaultButton) {
  QMessageBox box(QMessageBox::Question, kBoxTitle, QString::fromStdString(text),
                  QMessageBox::Ok | QMessageBox::Cancel);
  box.setDefaultButton(defaultButton);
  return box.exec() == QMessageBox::Ok;
}

}  // namespace

void QtMessageBoxes::Message(const std::string& text) {
  QMessageBox box(QMessageBox::Information, kBoxTitle, QString::fromStdString(text),
                  QMessageBox::Ok);
  box.exec();
}

bool QtMessageBoxes::Confirm(const std::string& text) { return Ask(text, QMessageBox::Ok); }

bool QtMessageBoxes::ConfirmRisky(const std::string& text) {
  return Ask(text, QMessageBox::Cancel);
}

}  // namespace bsync
