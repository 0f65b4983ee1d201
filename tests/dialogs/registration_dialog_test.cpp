// The registration dialog: its checks in order and the account creation they lead to.
#include <QLabel>

#include "dialog_harness.h"

namespace bsync::test {
namespace {

// Every test starts with the registration dialog presented while the windows count as shown.
// SignInData runs before Present so that the dialog copies the e-mail address and password into
// its fields, as the first test checks.
class RegistrationTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    state.WindowShown = true;
    SignInData("new@example.org", "pw1");
    registration->Present();
  }
  // setEditText puts typed text into the editable salutation box, so a salutation that is not
  // among its items, such as Dr., can be tested as well as Mr. and Mrs.
  void Fill(const std::string& salutation, const std::string& first, const std::string& last) {
    registration->cmbAnrede->setEditText(QString::fromStdString(salutation));
    registration->edtVorname->setText(QString::fromStdString(first));
    registration->edtNachname->setText(QString::fromStdString(last));
  }
  // A failed ASSERT here returns only from this helper, not from the calling test, which then goes
  // on checking the dialog's state.
  void Register() {
    QTest::mouseClick(registration->btnRegister, Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
  }
};

TEST_F(RegistrationTest, HasTheControlsOfItsFormAndTakesTheLoginData) {
  EXPECT_EQ(registration->windowTitle(), "Registration");
  EXPECT_TRUE(registration->windowFlags() & Qt::Tool);
  EXPECT_EQ(registration->size(), QSize(502, 468));
  EXPECT_EQ(registration->Panel1->geometry(), QRect(24, 29, 449, 421));
  EXPECT_EQ(registration->StaticText3->text(), "Remember Password");
  EXPECT_EQ(registration->edtPasswort1->geometry(), QRect(96, 166, 240, 21));
  EXPECT_EQ(registration->edtPasswort1->echoMode(), QLineEdit::Password);
  EXPECT_EQ(registration->cmbAnrede->geometry(), QRect(96, 227, 240, 21));
  EXPECT_TRUE(registration->cmbAnrede->isEditable());
  EXPECT_EQ(registration->cmbAnrede->itemText(0), "Mr.");
  EXPECT_EQ(registration->cmbAnrede->itemText(1), "Mrs.");
  EXPECT_EQ(registration->btnRegister->geometry(), QRect(176, 379, 75, 25));
  EXPECT_EQ(registration->btnRegister->text(), "Register");
  EXPECT_EQ(registration->edtEmail->text(), "new@example.org");
  EXPECT_EQ(registration->edtPasswort->text(), "pw1");
  EXPECT_EQ(registration->edtPasswort1->text(), "pw1");
  // Please Select is shown but is not a salutation: with it, registration stops at the salutation
  // check, as the fourth case below shows.
  EXPECT_EQ(registration->cmbAnrede->currentText(), "Please Select");
}

TEST_F(RegistrationTest, EachCheckShowsOnlyItsOwnMessage) {
  struct Case {
    std::string email, password, repeated, salutation, first, last, message;
  };
  // Each case fills one field more than the case before, so only the first failing check may show
  // its message. The third case differs only in letter case, pW against pw, so the passwords are
  // compared case-sensitively.
  const Case cases[] = {
      {"", "", "", "Please Select", "", "", "Can not start registration email field is empty"},
      {"a@b.c", "", "", "Please Select", "", "",
       "Can not start registration password field is empty"},
      {"a@b.c", "pw", "pW", "Please Select", "", "",
       "Can not start registration passwords not match"},
      {"a@b.c", "pw", "pw", "Please Select", "", "",
       "Can not start registration salutation not selected"},
      {"a@b.c", "pw", "pw", "Mrs.", "", "", "Can not start registration first name field is empty"},
      {"a@b.c", "pw", "pw", "Mrs.", "Eva", "",
       "Can not start registration last name field is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Cleared per case so that each case's expectation holds exactly one message.
    boxes().shown.clear();
    registration->edtEmail->setText(QString::fromStdString(c.email));
    registration->edtPasswort->setText(QString::fromStdString(c.password));
    registration->edtPasswort1->setText(QString::fromStdString(c.repeated));
    Fill(c.salutation, c.first, c.last);
    Register();
    EXPECT_EQ(boxes().shown, (std::vector<std::string>{"message: " + c.message}));
    EXPECT_TRUE(registration->isVisible());
  }
  // No failing check calls the service, and none passes the e-mail address on to the login dialog.
  EXPECT_TRUE(Methods().empty());
  EXPECT_EQ(login->edtEmail->text(), "new@example.org");  // untouched by failed checks
}

// Padded input is trimmed before it is sent: the typed salutation becomes Dr., whitespace-only
// names become empty, and the e-mail address is sent without its spaces, while the login dialog
// keeps the text as typed.
TEST_F(RegistrationTest, TypedSalutationAndBlankNamesReachTheService) {
  Fill("  Dr. ", "   ", "\t");
  registration->edtEmail->setText(" new2@example.org ");
  Register();
  EXPECT_TRUE(boxes().shown.empty());
  // The service is asked for its API version and the customer's data, in this order, before the
  // account is created.
  EXPECT_EQ(Methods(), (std::vector<std::string>{"debug.get_api_version", "sync.get_ftp_data",
                                                 "sync.create_account"}));
  EXPECT_EQ(SentMember("sync.create_account", "customer_att"), "Dr.");
  EXPECT_EQ(SentMember("sync.create_account", "customer_firstname"), "");
  EXPECT_EQ(SentMember("sync.create_account", "customer_lastname"), "");
  EXPECT_EQ(SentMember("sync.create_account", "customer_email"), "new2@example.org");
  // The login dialog took the e-mail address and waits for the new account.
  EXPECT_EQ(login->edtEmail->text(), " new2@example.org ");
  EXPECT_EQ(ButtonText(), "accountcreation in process please wait 5 min");
  EXPECT_FALSE(session->State().RegistrationPending);
  EXPECT_FALSE(registration->isVisible());
  EXPECT_TRUE(login->isVisible());  // closed without a login while the windows are shown
}

// When the customer data already lists accounts for these credentials, no account is created; the
// two accounts are offered in the selection dialog instead.
TEST_F(RegistrationTest, AnExistingCustomerGetsTheirAccountsListed) {
  service_->SetData("[" + Customer(Account("100001") + "," + Account("100002"),
                                   "new@example.org", "pw1") +
                    "]");
  Fill("Mr.", "Max", "Muster");
  Register();
  EXPECT_EQ(Methods(), (std::vector<std::string>{"debug.get_api_version", "sync.get_ftp_data"}));
  EXPECT_FALSE(registration->isVisible());
  EXPECT_TRUE(select->isVisible());
  EXPECT_EQ(select->lboSyncAccount->count(), 2);
}

// The registration presented by SetUp is closed first, so that its visibility afterwards shows it
// was reopened by the yes answer queued in confirmAnswers.
TEST_F(RegistrationTest, UnknownCustomerFromTheLoginIsOfferedRegistration) {
  registration->close();
  boxes().confirmAnswers = {true};
  login->show();
  PressLogin();
  EXPECT_EQ(boxes().shown,
            (std::vector<std::string>{"confirm: customeraccount not found start registration?"}));
  EXPECT_TRUE(registration->isVisible());
  EXPECT_FALSE(login->isVisible());
}

}  // namespace
}  // namespace bsync::test
