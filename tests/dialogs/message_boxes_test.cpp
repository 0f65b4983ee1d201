// The modal boxes the user sees: a message with OK, a question with OK and Cancel.
#include "dialogs/message_boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace bsync {
namespace {

// Once the box is open: its text and buttons, then a click on the button of that role.
struct BoxSeen {
  QString text;
  QList<QMessageBox::StandardButton> buttons;
};

void AnswerNextBox(BoxSeen& seen, QMessageBox::StandardButton press) {
  QTimer::singleShot(0, [&seen, press] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seen.text = box->text();
    for (QAbstractButton* b : box->buttons()) seen.buttons << box->standardButton(b);
    box->button(press)->click();
  });
}

TEST(QtMessageBoxes, MessageIsModalWithOk) {
  QtMessageBoxes boxes;
  BoxSeen seen;
  AnswerNextBox(seen, QMessageBox::Ok);
  boxes.Message("ERROR account not ready");
  EXPECT_EQ(seen.text, "ERROR account not ready");
  EXPECT_EQ(seen.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
}

TEST(QtMessageBoxes, ConfirmationHasOkAndCancelAndOkMeansYes) {
  QtMessageBoxes boxes;
  for (const auto press : {QMessageBox::Ok, QMessageBox::Cancel}) {
    BoxSeen seen;
    AnswerNextBox(seen, press);
    const bool answer = boxes.Confirm("customeraccount not found start registration?");
    EXPECT_EQ(answer, press == QMessageBox::Ok);
    EXPECT_EQ(seen.text, "customeraccount not found start registration?");
    EXPECT_EQ(seen.buttons.size(), 2);
    EXPECT_TRUE(seen.buttons.contains(QMessageBox::Ok));
    EXPECT_TRUE(seen.buttons.contains(QMessageBox::Cancel));
  }
}

// Enter on a question that deletes files or trusts a new key must keep things as they are.
TEST(QtMessageBoxes, EnterAnswersTheOrdinaryQuestionWithOkAndTheRiskyOneWithCancel) {
  QtMessageBoxes boxes;
  for (const bool risky : {false, true}) {
    QMessageBox::StandardButton defaultSeen = QMessageBox::NoButton;
    QTimer::singleShot(0, [&defaultSeen] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      defaultSeen = box->standardButton(box->defaultButton());
      box->defaultButton()->click();  // what Enter presses
    });
    const bool answer = risky ? boxes.ConfirmRisky("This sync would delete 30 of 40 files.")
                              : boxes.Confirm("customeraccount not found start registration?");
    EXPECT_EQ(defaultSeen, risky ? QMessageBox::Cancel : QMessageBox::Ok) << risky;
    EXPECT_EQ(answer, !risky);
  }
}

}  // namespace
}  // namespace bsync
