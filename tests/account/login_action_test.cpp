// The login action against the stand-in service, with recording dialogs.
#include "account/login_action.h"

#include <gtest/gtest.h>

#include <regex>

#include "stand_in_service.h"

namespace bsync {
namespace {

using test::StandInServiceTest;

// Records every dialog call as one line of text.
class FakeDialogs : public LoginDialogs {
 public:
  // The getters hand these values back; a test overwrites them before Run to choose what the user
  // typed.
  std::string email = "anna@example.org";
  std::string password = "secret";
  // Registration form fields, empty unless a test sets them.
  std::string regEmail, regPassword, regFirst, regLast, regSalutation;
  // The answer every Confirm call gives; false means the user declined.
  bool confirmAnswer = false;
  // Each action call appends one line, so tests compare the whole ordered sequence. Run never
  // clears it, so a test that runs twice clears it in between.
  std::vector<std::string> log;

  std::string LoginEmail() const override { return email; }
  std::string LoginPassword() const override { return password; }
  void StopAutoLoginCountdown() override { log.push_back("stop countdown"); }
  void StartAccountCreationWait(const std::string& caption) override {
    log.push_back("wait: " + caption);
  }
  void HideLogin() override { log.push_back("hide login"); }
  std::string RegEmail() const override { return regEmail; }
  std::string RegPassword() const override { return regPassword; }
  std::string RegFirstName() const override { return regFirst; }
  std::string RegLastName() const override { return regLast; }
  std::string RegSalutation() const override { return regSalutation; }
  void ShowRegistration() override { log.push_back("show registration"); }
  void ClearAccountList() override { log.push_back("clear list"); }
  void AddAccountListEntry(const std::string& text) override { log.push_back("entry " + text); }
  void SelectAccountListEntry(int index) override {
    log.push_back("select " + std::to_string(index));
  }
  void ShowSelection() override { log.push_back("show selection"); }
  void MessageBox(const std::string& text) override { log.push_back("message: " + text); }
  bool Confirm(const std::string& text) override {
    log.push_back("confirm: " + text);
    return confirmAnswer;
  }
};

using Log = std::vector<std::string>;

// The members of a recorded request in order: name=value.
std::vector<std::string> Members(const std::string& request) {
  // Matches only string values without '<', with CR LF between the name tag and the value tag as
  // the client writes requests; members of other types are skipped.
  static const std::regex member("<member><name>([^<]*)</name>\r\n<value><string>([^<]*)</string>");
  std::vector<std::string> out;
  for (std::sregex_iterator it(request.begin(), request.end(), member), end; it != end; ++it)
    out.push_back((*it)[1].str() + "=" + (*it)[2].str());
  return out;
}

std::string Method(const std::string& request) {
  // 12 is the length of '<methodName>', so b points at the first character of the name.
  const auto b = request.find("<methodName>") + 12;
  return request.substr(b, request.find("</methodName>") - b);
}

// Builds one account entry of the service's JSON data. Host, user and password derive from ordNo,
// so '7' gives ftp7.example, u7 and p7. readyAt goes through std::to_string, so 0 is written as
// 0.000000.
std::string Account(const std::string& ordNo, double readyAt = 0) {
  return "{\"ord_no\": \"" + ordNo + "\", \"host\": \"ftp" + ordNo + ".example\", \"user\": \"u" +
         ordNo + "\", \"password\": \"p" + ordNo + "\", \"ready_at\": " + std::to_string(readyAt) +
         "}";
}

// accounts is pasted into the array as it stands, so an empty string gives a customer with no sync
// account.
std::string Customer(const std::string& accounts, const std::string& email = "anna@example.org") {
  return "{\"email\": \"" + email + "\", \"password\": \"secret\", \"accounts\": [" + accounts +
         "]}";
}

// An answer that opens with status 100, which lets the action go on to list accounts; tests put
// account members between this and kOkTail.
const std::string kOkHead =
    "<methodResponse><params><param><value><struct>"
    "<member><name>status</name><value><string>100</string></value></member>";
const std::string kOkTail = "</struct></value></param></params></methodResponse>";

std::string StringMember(const std::string& name, const std::string& value) {
  return "<member><name>" + name + "</name><value><string>" + value + "</string></value></member>";
}

class LoginActionTest : public StandInServiceTest {
 protected:
  // Points the login state at the service on loopback and trusts its certificate file. Every test
  // therefore reaches the service over verified TLS unless it replaces state.Api.
  void SetUp() override {
    StandInServiceTest::SetUp();
    state.Api.ApiHost = "127.0.0.1";
    state.Api.ApiPort = service_->port();
    state.Api.Tls.caFile = service_->certFile().string();
  }
  // The data file with customers, and control settings.
  void Data(const std::string& customers, const std::string& control = "{}") {
    // Replaces the service's data: customers is a JSON array of Customer entries, and control is a
    // JSON object of service settings.
    service_->SetData(customers, control);
  }
  // sync.get_ftp_data answers body verbatim.
  void AnswerGetFtpData(const std::string& body) {
    // body goes into a JSON string without escaping, so it must hold no double quote or backslash;
    // entity forms such as &#13; pass through as plain text.
    Data("[]", "{\"raw_body\": {\"sync.get_ftp_data\": \"" + body + "\"}}");
  }
  Log Run() {
    btnLoginRegClick(state, dialogs);
    return dialogs.log;
  }
  std::vector<std::string> Methods() const {
    std::vector<std::string> out;
    // Takes the method of every request the service holds, so the list grows across all Runs of a
    // test.
    for (const auto& r : service_->Requests()) out.push_back(Method(r));
    return out;
  }

  LoginState state;
  FakeDialogs dialogs;
};

TEST_F(LoginActionTest, EmptyEmailAsksToRegisterWithoutCallingTheService) {
  // An empty e-mail stops before any service call; the action offers registration instead.
  dialogs.email = "";
  state.AutoLoginSecondsLeft = 3;
  EXPECT_EQ(Run(), (Log{"stop countdown", "confirm: e-mail adress is empty start registration?"}));
  // The countdown restarts at 10 from whatever it was, here 3, and no client is created.
  EXPECT_EQ(state.AutoLoginSecondsLeft, 10);
  EXPECT_EQ(state.ApiClient, nullptr);

  dialogs.log.clear();
  dialogs.confirmAnswer = true;
  EXPECT_EQ(Run(), (Log{"stop countdown", "confirm: e-mail adress is empty start registration?",
                        "hide login", "show registration"}));
  // Even accepting the registration offer sends nothing to the service.
  EXPECT_TRUE(service_->Requests().empty());
}

TEST_F(LoginActionTest, UnreachableServiceSaysSo) {
  // Nothing listens on this port, so the connection fails before any answer arrives.
  state.Api.ApiPort = test::UnusedLoopbackPort();
  EXPECT_EQ(Run(), (Log{"stop countdown", "message: can not connect to server, please try again later"}));
}

TEST_F(LoginActionTest, SelfSignedServiceIsRefusedUnlessTheSettingsAllowIt) {
  test::TempDir dir;
  const auto ini = dir / "bsc.ini";
  // A settings file with CR LF line ends; each case appends one line that controls certificate
  // checking.
  const std::string service = "[service]\r\napi_host=127.0.0.1\r\napi_port=" +
                              std::to_string(service_->port()) + "\r\n";
  struct Case {
    std::string extra;
    bool connects;
  };
  // Without extra lines the self-signed certificate is refused. Turning verification off, or
  // naming the certificate as CA file, lets the login connect.
  const Case cases[] = {
      {"", false},
      {"tls_verify=0\r\n", true},
      {"ca_file=" + service_->certFile().string() + "\r\n", true},
  };
  Data("[" + Customer(Account("7")) + "]");
  for (const auto& c : cases) {
    test::WriteFile(ini, service + c.extra);
    state.Api = ApiAddressFrom(LoadServiceSettings(ini));
    dialogs.log.clear();
    const Log log = Run();
    // log[1] is the line after 'stop countdown'; it is the connect failure message exactly when
    // the case expects a refusal.
    EXPECT_EQ(log[1] == "message: can not connect to server, please try again later", !c.connects)
        << c.extra;
  }
}

TEST_F(LoginActionTest, SignInSendsTheFourMembersAfterTheServiceLogin) {
  Data("[" + Customer(Account("7")) + "]");
  // Blanks and tabs around the e-mail and password must be gone from what is sent.
  dialogs.email = " anna@example.org\t";
  dialogs.password = " secret ";
  Run();
  const auto requests = service_->Requests();
  // The service login comes first. sync.get_ftp_data then repeats the same two service
  // credentials, followed by the customer's data, activity sphere 15 and client version 55.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Members(requests[0]), (std::vector<std::string>{"login=10000.sync", "pagvgfck=ScefAfYf9zMf"}));
  EXPECT_EQ(Method(requests[1]), "sync.get_ftp_data");
  EXPECT_EQ(Members(requests[1]),
            (std::vector<std::string>{"login=10000.sync", "pagvgfck=ScefAfYf9zMf",
                                      "customer_username=anna@example.org",
                                      "customer_password=secret", "customer_activity_sphere=15",
                                      "sync_client_version=55"}));
}

TEST_F(LoginActionTest, BlankEmailIsSentAsEmptyText) {
  // Blanks are not an empty e-mail: the service is called, because the empty check sees the
  // untrimmed text. The service then gets an empty username and finds no customer.
  dialogs.email = "   ";
  const Log log = Run();
  const auto requests = service_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Index 2 is the third member, after the two service credentials.
  EXPECT_EQ(Members(requests[1])[2], "customer_username=");
  EXPECT_EQ(log.back(), "confirm: customeraccount not found start registration?");
}

TEST_F(LoginActionTest, FaultCodesShowTheirMessages) {
  struct Case {
    std::string control;
    Log tail;
  };
  // 1003 and 1005 have their own messages, and 1004 opens the five-minute wait. Any other code,
  // 10020 included, is shown as unknown with its digits. An answer with no code shows empty
  // parentheses.
  const Case cases[] = {
      {"{\"fault\": {\"sync.get_ftp_data\": \"1003\"}}",
       {"message: password not ok or account disabled, please check your logindata"}},
      {"{\"fault\": {\"sync.get_ftp_data\": \"1005\"}}",
       {"message: your client is to old please update"}},
      {"{\"fault\": {\"sync.get_ftp_data\": \"1001\"}}", {"message: UNKNOW ERROR : code(1001)"}},
      {"{\"fault\": {\"sync.get_ftp_data\": \"10020\"}}", {"message: UNKNOW ERROR : code(10020)"}},
      // An answer without members: no status, no fault code.
      {"{\"raw_body\": {\"sync.get_ftp_data\": \"<methodResponse/>\"}}",
       {"message: UNKNOW ERROR : code()"}},
      // An empty answer.
      {"{\"raw_body\": {\"sync.get_ftp_data\": \"\"}}", {"message: UNKNOW ERROR : code()"}},
      {"{\"fault\": {\"sync.get_ftp_data\": \"1004\"}}",
       {"wait: accountcreation in process please wait 5 min"}},
  };
  // Each case replaces the service data and clears the log, so the expected log is 'stop
  // countdown' followed by that case's lines.
  for (const auto& c : cases) {
    Data("[]", c.control);
    dialogs.log.clear();
    Log expected{"stop countdown"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(Run(), expected) << c.control;
  }
  // Only the 1004 case sets the wait, and it still reads 5 after the loop because that case runs
  // last.
  EXPECT_EQ(state.RegWaitLeft, 5);
}

TEST_F(LoginActionTest, ServiceFaultsFromItsOwnDataReachTheUser) {
  struct Case {
    const char* name;
    std::string customers;
    std::string control;
    std::string password;
    std::string last;
  };
  // Here the service derives each fault from its own data. The cases are a wrong password, and an
  // account with ready_at 4e9 still in preparation (the last test shows 0 makes it ready). The
  // third is min_client_version 56, above the 55 the client sends.
  const Case cases[] = {
      {"wrong password", "[" + Customer(Account("7")) + "]", "{}", "wrong",
       "message: password not ok or account disabled, please check your logindata"},
      {"account still being set up", "[" + Customer(Account("7", 4e9)) + "]", "{}", "secret",
       "wait: accountcreation in process please wait 5 min"},
      {"old client", "[" + Customer(Account("7")) + "]", "{\"min_client_version\": 56}", "secret",
       "message: your client is to old please update"},
  };
  for (const auto& c : cases) {
    Data(c.customers, c.control);
    dialogs.password = c.password;
    dialogs.log.clear();
    EXPECT_EQ(Run().back(), c.last) << c.name;
  }
  // None of them tries to create an account.
  for (const auto& m : Methods()) EXPECT_NE(m, "sync.create_account");
}

TEST_F(LoginActionTest, UnknownCustomerAsksToRegister) {
  // The service is called whether the user declines or accepts; only accepting adds the switch to
  // registration.
  for (bool ok : {false, true}) {
    dialogs.confirmAnswer = ok;
    dialogs.log.clear();
    Log expected{"stop countdown", "confirm: customeraccount not found start registration?"};
    if (ok) expected.insert(expected.end(), {"hide login", "show registration"});
    EXPECT_EQ(Run(), expected);
  }
  // Each run sends the service login and then sync.get_ftp_data, so two runs give four methods.
  EXPECT_EQ(Methods(), (std::vector<std::string>{"debug.get_api_version", "sync.get_ftp_data",
                                                 "debug.get_api_version", "sync.get_ftp_data"}));
}

TEST_F(LoginActionTest, RegistrationCreatesTheCustomerWithTenMembers) {
  // With a registration pending, sync.create_account follows as a third request after the login
  // and sync.get_ftp_data.
  state.RegistrationPending = true;
  dialogs.regEmail = " new@example.org ";
  dialogs.regPassword = "pw&1 ";
  dialogs.regFirst = " Eva";
  dialogs.regLast = "   ";
  dialogs.regSalutation = " Dr. ";
  EXPECT_EQ(Run(), (Log{"stop countdown", "wait: accountcreation in process please wait 5 min"}));
  EXPECT_FALSE(state.RegistrationPending);
  EXPECT_EQ(state.RegWaitLeft, 5);
  const auto requests = service_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(Method(requests[2]), "sync.create_account");
  // customer_username is the login e-mail, while customer_email is the registration one. Every
  // registration field is trimmed, a blank last name is sent empty, and '&' in the password goes
  // out as '&amp;'.
  EXPECT_EQ(Members(requests[2]),
            (std::vector<std::string>{
                "login=10000.sync", "pagvgfck=ScefAfYf9zMf", "customer_username=anna@example.org",
                "customer_password=pw&amp;1", "customer_activity_sphere=15",
                "sync_client_version=55", "customer_email=new@example.org",
                "customer_firstname=Eva", "customer_lastname=", "customer_att=Dr."}));
  // The service stored the customer with the password as typed.
  const std::string data = test::ReadFile(service_->dataFile());
  EXPECT_NE(data.find("\"password\": \"pw&1\""), std::string::npos) << data;
}

TEST_F(LoginActionTest, FailedRegistrationSaysSoAndClearsThePendingFlag) {
  state.RegistrationPending = true;
  // 1007 is a fault returned by sync.create_account itself.
  Data("[]", "{\"fault\": {\"sync.create_account\": \"1007\"}}");
  EXPECT_EQ(Run(), (Log{"stop countdown",
                        "message: accountcreation failed, please check your data and try again later"}));
  // The pending flag is cleared on failure just as on success.
  EXPECT_FALSE(state.RegistrationPending);
}

TEST_F(LoginActionTest, CustomerWithoutSyncAccountGetsOneAtOnce) {
  // The service knows this customer but finds no sync account, and the action creates one in the
  // same Run without asking.
  Data("[" + Customer("") + "]");
  EXPECT_EQ(Run(), (Log{"stop countdown", "wait: accountcreation in process please wait 5 min"}));
  const auto requests = service_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  // With no registration form filled in, the name fields carry fixed texts and the login e-mail is
  // sent as customer_email.
  EXPECT_EQ(Members(requests[2]),
            (std::vector<std::string>{
                "login=10000.sync", "pagvgfck=ScefAfYf9zMf", "customer_username=anna@example.org",
                "customer_password=secret", "customer_activity_sphere=15", "sync_client_version=55",
                "customer_email=anna@example.org", "customer_firstname=already set",
                "customer_lastname=already set", "customer_att=Mr."}));

  // A failing creation shows its message instead.
  Data("[" + Customer("") + "]", "{\"fault\": {\"sync.create_account\": \"1003\"}}");
  dialogs.log.clear();
  // 1003, the bad-password code on sync.get_ftp_data, gives the creation failure message when
  // sync.create_account returns it.
  EXPECT_EQ(Run().back(),
            "message: accountcreation failed, please check your data and try again later");
}

TEST_F(LoginActionTest, AccountsAreListedAndTheStoredOneSelected) {
  Data("[" + Customer(Account("7") + "," + Account("8")) + "]");
  // The stored order number 8 is the second entry, so index 1 is selected.
  state.SelectedOrdNo = "8";
  EXPECT_EQ(Run(), (Log{"stop countdown", "clear list", "entry 7", "entry 8", "select 1",
                        "hide login", "show selection"}));
  ASSERT_EQ(state.SyncAccounts.size(), 2u);
  const TSynData& a = state.SyncAccounts[1];
  EXPECT_EQ(a.OrdNo, "8");
  // The data entry has no type field; 'ftp' comes from the service's answer.
  EXPECT_EQ(a.ServerType, "ftp");
  EXPECT_EQ(a.ServerHost, "ftp8.example");
  EXPECT_EQ(a.ServerUser, "u8");
  EXPECT_EQ(a.ServerPassword, "p8");
}

TEST_F(LoginActionTest, ListStopsAtTheFirstMissingIndex) {
  // Members exist for index 0 and 2 but not 1. The list reads indexes up from 0 and stops at the
  // first missing one, so C is never read.
  AnswerGetFtpData(kOkHead + StringMember("sync_ord_no0", "A") + StringMember("sync_server_host0", "h") +
                   StringMember("sync_ord_no2", "C") + kOkTail);
  // The account left from an earlier login must be replaced, not kept.
  state.SyncAccounts = {TSynData{"old", "", "", "", ""}};
  EXPECT_EQ(Run(), (Log{"stop countdown", "clear list", "entry A", "hide login", "show selection"}));
  ASSERT_EQ(state.SyncAccounts.size(), 1u);
  EXPECT_EQ(state.SyncAccounts[0].ServerHost, "h");
}

// A hostile answer: encoded line ends in a field would add lines to the settings file (the order
// number is saved there, the FTP user as the last account) and to FTP commands. Such an account
// is not offered; the others are, in their order.
TEST_F(LoginActionTest, AnAccountWithAControlCharacterInAnyFieldIsNotOffered) {
  // &#13;&#10; decodes to CR LF, so this order number would span several lines once decoded.
  const std::string injected = "1&#13;&#10;[sync]&#13;&#10;allow_mass_delete=1";
  const auto account = [](int i, const std::string& ord, const std::string& user,
                          const std::string& host) {
    const std::string n = std::to_string(i);
    return StringMember("sync_ord_no" + n, ord) + StringMember("snyc_server_type" + n, "ftp") +
           StringMember("sync_server_host" + n, host) + StringMember("sync_server_user" + n, user) +
           StringMember("sync_server_password" + n, "p");
  };
  // Accounts 1 to 3 carry CR LF in the order number, LF in the user and a tab in the host, so only
  // A and E remain.
  AnswerGetFtpData(kOkHead + account(0, "A", "ua", "h") + account(1, injected, "ub", "h") +
                   account(2, "C", "u&#10;x", "h") + account(3, "D", "ud", "h&#9;") +
                   account(4, "E", "ue", "h") + kOkTail);
  // E is the fifth account in the answer but the second one offered, so the selection index 1
  // counts in the filtered list.
  state.SelectedOrdNo = "E";
  EXPECT_EQ(Run(), (Log{"stop countdown", "clear list", "entry A", "entry E", "select 1",
                        "hide login", "show selection"}));
  ASSERT_EQ(state.SyncAccounts.size(), 2u);
  EXPECT_EQ(state.SyncAccounts[1].ServerUser, "ue");

  // Only hostile accounts: none is offered, as when there is none.
  AnswerGetFtpData(kOkHead + account(0, injected, "u", "h") + kOkTail);
  dialogs.log.clear();
  EXPECT_EQ(Run(), (Log{"stop countdown", "clear list", "message: ERROR account not ready",
                        "hide login", "show selection"}));
}

TEST_F(LoginActionTest, NoAccountsStillOpensTheSelection) {
  // A status 100 answer with no account members at all.
  AnswerGetFtpData(kOkHead + kOkTail);
  // The missing accounts are reported, yet the login still hides and the empty selection opens.
  EXPECT_EQ(Run(), (Log{"stop countdown", "clear list", "message: ERROR account not ready",
                        "hide login", "show selection"}));
  EXPECT_TRUE(state.SyncAccounts.empty());
}

TEST_F(LoginActionTest, LongValuesAreCutTo255Characters) {
  const std::string longText(300, 'x');
  const std::string longOrd(256, '9');
  // Every value is longer than 255 characters: 300 x's, and an order number of 256 nines.
  AnswerGetFtpData(kOkHead + StringMember("sync_ord_no0", longOrd) +
                   StringMember("snyc_server_type0", longText) +
                   StringMember("sync_server_host0", longText) +
                   StringMember("sync_server_user0", longText) +
                   StringMember("sync_server_password0", longText) + kOkTail);
  // 255 nines equal the cut order number, so the stored selection matches only if the cut happens
  // before comparing; index 0 is then selected.
  state.SelectedOrdNo = std::string(255, '9');
  const Log log = Run();
  ASSERT_EQ(state.SyncAccounts.size(), 1u);
  const TSynData& a = state.SyncAccounts[0];
  for (const std::string* f : {&a.OrdNo, &a.ServerType, &a.ServerHost, &a.ServerUser, &a.ServerPassword})
    EXPECT_EQ(f->size(), 255u);
  // The list entry is the order number the selection dialog finds in SyncAccounts.
  EXPECT_EQ(log[2], "entry " + a.OrdNo);
  EXPECT_EQ(log[3], "select 0");
}

TEST_F(LoginActionTest, EachAttemptUsesANewClient) {
  Data("[" + Customer(Account("7")) + "]");
  Run();
  // The first client is read before the second Run replaces state.ApiClient.
  const TVelmoraApi* first = state.ApiClient.get();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->MethodName, "sync.get_ftp_data");
  Run();
  EXPECT_NE(state.ApiClient.get(), nullptr);
  // After the second Run the client holds just the four params of one sync.get_ftp_data call.
  EXPECT_EQ(state.ApiClient->Params.size(), 4u);
}

TEST_F(LoginActionTest, NewAccountBecomesReadyAfterTheWait) {
  // A customer without sync account: the action creates one, which the service keeps in
  // preparation until its time comes; the login after that lists it.
  Data("[" + Customer("") + "]", "{\"ready_delay\": 100000}");
  EXPECT_EQ(Run().back(), "wait: accountcreation in process please wait 5 min");
  dialogs.log.clear();
  EXPECT_EQ(Run().back(), "wait: accountcreation in process please wait 5 min");  // 1004
  // The last request is sync.get_ftp_data, so the second Run creates no second account.
  EXPECT_EQ(Methods().back(), "sync.get_ftp_data");

  // Time passes at the service.
  const std::string data = test::ReadFile(service_->dataFile());
  test::WriteFile(service_->dataFile(),
                  std::regex_replace(data, std::regex("\"ready_at\": [0-9.e+]+"), "\"ready_at\": 0"));
  dialogs.log.clear();
  EXPECT_EQ(Run().back(), "show selection");
  ASSERT_EQ(state.SyncAccounts.size(), 1u);
  // The service sets the new account's host and user: the loopback address, and 'sync' followed by
  // the order number.
  EXPECT_EQ(state.SyncAccounts[0].ServerHost, "127.0.0.1");
  EXPECT_EQ(state.SyncAccounts[0].ServerUser, "sync" + state.SyncAccounts[0].OrdNo);
}

}  // namespace
}  // namespace bsync
