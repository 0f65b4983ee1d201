// The client against the stand-in service over real TLS on loopback.
#include "account/velmora_api.h"

#include <gtest/gtest.h>

#include <chrono>

#include "stand_in_service.h"

namespace bsync {
namespace {

using test::StandInService;
using test::StandInServiceTest;

constexpr char kCrlf[] = "\r\n";

class VelmoraApiTest : public StandInServiceTest {
 protected:
  void SetUp() override {
    StandInServiceTest::SetUp();
  }

  // A client that trusts the stand-in's certificate.
  TVelmoraApi Client() const {
    // Only port and CA file are set here; Init or the test supplies the host and the rest.
    TVelmoraApi api;
    api.Port = service_->port();
    api.Tls.caFile = service_->certFile().string();
    return api;
  }
  bool InitClient(TVelmoraApi& api) const {
    // Init sends debug.get_api_version as the first request and returns false when it fails,
    // leaving the cause in LastError.
    return api.Init("127.0.0.1", "/index.pl", "10000.sync", "HbqnRtWm8yJd");
  }
  // Answers every call of method with body, in the code page the service uses.
  void Answer(const std::string& method, const std::string& body,
              const std::string& extraControl = "") const {
    // extraControl is spliced into the same JSON object after raw_body, so it must begin with a
    // comma, as the framing test's entries do.
    service_->SetData("[]", "{\"raw_body\": {\"" + method + "\": \"" + body + "\"}" +
                                extraControl + "}");
  }

};

// The probe body Init sends: every line ends in CR LF, the last one too, and the only members are
// the service login and password.
std::string ProbeBody() {
  std::string b;
  for (const char* line :
       {"<?xml version=\"1.0\"?>", "<methodCall>", "<methodName>debug.get_api_version</methodName>",
        "<params>", "<param>", "<value><struct>", "<member><name>login</name>",
        "<value><string>10000.sync</string></value>", "</member>", "<member><name>password</name>",
        "<value><string>HbqnRtWm8yJd</string></value>", "</member>", "</struct></value>",
        "</param>", "</params>", "</methodCall>"})
    b += std::string(line) + kCrlf;
  return b;
}

TEST_F(VelmoraApiTest, ProbeSendsTheExpectedBytes) {
  TVelmoraApi api = Client();
  ASSERT_TRUE(InitClient(api)) << api.LastError;
  const std::string body = ProbeBody();
  // Content-Length is the byte count of the body built above, and the host header is written as
  // HOST.
  const std::string expected =
      "POST /index.pl HTTP/1.1\r\nHOST: 127.0.0.1\r\nUser-Agent: laz_unt_velmora_api/r1\r\n"
      "Content-Length: " + std::to_string(body.size()) + "\r\nContent-Type: text/xml\r\n\r\n" + body;
  const auto requests = service_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], expected);
  EXPECT_EQ(api.Request, expected);
  // 15000 is the Timeout a client has when the test sets none.
  EXPECT_EQ(api.Timeout, 15000);
  EXPECT_EQ(api.MethodName, "debug.get_api_version");
  EXPECT_TRUE(api.LastError.empty());
}

TEST_F(VelmoraApiTest, SecondCallSendsEveryMemberAddedBefore) {
  TVelmoraApi api = Client();
  ASSERT_TRUE(InitClient(api));
  api.MethodName = "sync.get_ftp_data";
  // The member name goes out in lower case, and '&', '<' and '>' in values are escaped.
  api.AddParam("Customer_Username", "a&b@x.example");
  api.AddParam("customer_password", "p<w>");
  api.Call();
  api.MethodName = "sync.create_account";
  // Adding customer_password again replaces its value in place. The second request lists username,
  // password and email in that order, and the members from the first call are still there.
  api.AddParam("customer_password", "new");
  api.AddParam("customer_email", "55");
  api.Call();
  const auto requests = service_->Requests();
  // The probe sent by Init plus the two calls.
  ASSERT_EQ(requests.size(), 3u);
  const std::string members =
      "<member><name>customer_username</name>\r\n"
      "<value><string>a&amp;b@x.example</string></value>\r\n</member>\r\n"
      "<member><name>customer_password</name>\r\n<value><string>new</string></value>\r\n"
      "</member>\r\n"
      "<member><name>customer_email</name>\r\n<value><string>55</string></value>\r\n</member>\r\n"
      "</struct></value>\r\n";
  EXPECT_NE(requests[2].find("<methodName>sync.create_account</methodName>\r\n"), std::string::npos);
  EXPECT_NE(requests[2].find("<value><string>HbqnRtWm8yJd</string></value>\r\n</member>\r\n" + members),
            std::string::npos)
      << requests[2];
  EXPECT_NE(requests[1].find("<value><string>p&lt;w&gt;</string></value>"), std::string::npos);
}

TEST_F(VelmoraApiTest, ReadsAnswerMembers) {
  Answer("debug.get_api_version",
         "<methodResponse><params><param><value><struct>"
         "<member><name>status</name><value><string>100</string></value></member>"
         "<member><name>code</name><value><i4>1002</i4></value></member>"
         "<member><name>blank</name> <value><string>x</string></value></member>"
         "<member><name>sync_ord_no10</name><value><string>ten</string></value></member>"
         "<member><name>text</name><value><string>&amp;lt; &#65; &#065; &#x41; caf\\u00e9"
         "</string></value></member>"
         "</struct></value></param></params></methodResponse>");
  TVelmoraApi api = Client();
  ASSERT_TRUE(InitClient(api));
  EXPECT_EQ(api.GetMember("code"), "1002");
  // With a space between </name> and <value>, the member reads as empty.
  EXPECT_EQ(api.GetMember("blank"), "");
  // sync_ord_no1 is a prefix of sync_ord_no10, yet it is not found, because names must match
  // whole.
  EXPECT_EQ(api.GetMember("sync_ord_no1"), "");
  EXPECT_EQ(api.GetMember("sync_ord_no10"), "ten");
  // One decoding pass; the service's Windows-1252 "é" arrives as UTF-8.
  EXPECT_EQ(api.GetMember("text"), "&lt; A &#065; &#x41; caf\xC3\xA9");
  // ResponseBodyRaw keeps '&amp;lt;' as the service sent it.
  EXPECT_NE(api.ResponseBodyRaw.find("&amp;lt;"), std::string::npos);
  EXPECT_EQ(api.ResponseHead.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(api.Response, api.ResponseHead + api.ResponseBody);
}

TEST_F(VelmoraApiTest, EveryFramingOfTheAnswerIsRead) {
  const std::string ok = "<methodResponse><params><param><value><struct><member><name>status"
                         "</name><value><string>100</string></value></member></struct></value>"
                         "</param></params></methodResponse>";
  // Each entry extends the service control and begins with a comma, as Answer needs; Init must
  // succeed with every framing.
  for (const char* control :
       {"", ", \"framing\": \"chunked\"", ", \"framing\": \"close\"",
        ", \"trailing_crlf\": true", ", \"framing\": \"chunked\", \"trailing_crlf\": true"}) {
    Answer("debug.get_api_version", ok, control);
    TVelmoraApi api = Client();
    EXPECT_TRUE(InitClient(api)) << control << " " << api.LastError;
  }
}

TEST_F(VelmoraApiTest, CallEndsWhenTheBodyIsCompleteOnAnOpenConnection) {
  // The service keeps the connection open after the answer. Waiting for it to close would take
  // the whole time limit; the call must end with the body instead.
  service_->SetData("[]", "{\"framing\": \"keep-alive\"}");
  // The fields are set directly instead of through Init, so this single call runs with its 60000
  // ms Timeout.
  TVelmoraApi api = Client();
  api.Host = "127.0.0.1";
  api.Path = "/index.pl";
  api.Login = "10000.sync";
  api.Password = "HbqnRtWm8yJd";
  api.MethodName = "debug.get_api_version";
  api.Timeout = 60000;
  const auto start = std::chrono::steady_clock::now();
  api.Call();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(api.GetMember("status"), "100");
  // 30 s is half the 60 s Timeout, so a call that waited for the close would fail here.
  EXPECT_LT(elapsed, std::chrono::seconds(30));
}

TEST_F(VelmoraApiTest, SilentServiceIsCutOffByTheTimeLimit) {
  // Each hang setting makes the service go silent. With a 300 ms Timeout the call gives up with no
  // status and a non-empty error.
  for (const char* hang : {"tls", "http"}) {
    service_->SetData("[]", std::string("{\"hang\": \"") + hang + "\"}");
    TVelmoraApi api = Client();
    api.Host = "127.0.0.1";
    api.Path = "/index.pl";
    api.MethodName = "debug.get_api_version";
    api.Timeout = 300;
    api.Call();
    EXPECT_EQ(api.GetMember("status"), "") << hang;
    EXPECT_FALSE(api.LastError.empty()) << hang;
  }
}

// A service that sends its answer a byte now and then, or interim answers without end: the call
// ends at its deadline or at the bound of interim answers, says why, and the probe fails.
TEST_F(VelmoraApiTest, AHostileServiceEndsTheCallWithTheCause) {
  struct Case {
    const char* label;
    const char* control;
    NetError cause;
    const char* error;
  } cases[] = {
      {"answer trickling", R"({"trickle": 0.2})", NetError::TimedOut,
       "no complete answer within 1500 ms"},
      {"interim answers without end", R"({"interim": "endless"})", NetError::TooLarge,
       "more than 8 interim answers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    service_->SetData("[]", c.control);
    TVelmoraApi api = Client();
    // CallDeadlineMs bounds the whole call at 1500 ms, the figure in the expected message. The 5 s
    // check shows the deadline holds even while bytes keep arriving.
    api.CallDeadlineMs = 1500;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(InitClient(api));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(api.LastCause, c.cause);
    EXPECT_NE(api.LastError.find(c.error), std::string::npos) << api.LastError;
  }
}

TEST_F(VelmoraApiTest, UnreachableServiceGivesFalseWithoutThrowing) {
  TVelmoraApi api;
  // Nothing listens on this port, so Init returns false with 'cannot connect' instead of throwing.
  api.Port = test::UnusedLoopbackPort();
  bool ok = true;
  EXPECT_NO_THROW(ok = api.Init("127.0.0.1", "/index.pl", "10000.sync", "HbqnRtWm8yJd"));
  EXPECT_FALSE(ok);
  EXPECT_TRUE(api.ResponseBody.empty());
  EXPECT_NE(api.LastError.find("cannot connect"), std::string::npos) << api.LastError;
}

TEST_F(VelmoraApiTest, SelfSignedCertificateIsRefusedUnlessAllowed) {
  struct Case {
    const char* name;
    bool verify;
    bool withCaFile;
    const char* host;
    bool accepted;
  };
  const Case cases[] = {
      {"system CA store only", true, false, "127.0.0.1", false},
      {"certificate as CA file", true, true, "127.0.0.1", true},
      {"CA file, name in certificate", true, true, "localhost", true},
      {"verification off", false, false, "127.0.0.1", true},
  };
  for (const auto& c : cases) {
    TVelmoraApi api;
    api.Port = service_->port();
    api.Tls.verify = c.verify;
    if (c.withCaFile) api.Tls.caFile = service_->certFile().string();
    EXPECT_EQ(api.Init(c.host, "/index.pl", "10000.sync", "HbqnRtWm8yJd"), c.accepted)
        << c.name << ": " << api.LastError;
  }
  // A refused certificate sends nothing: the password never leaves the machine.
  EXPECT_EQ(service_->Requests().size(), 3u);
}

TEST_F(VelmoraApiTest, CertificateForAnotherNameIsRefused) {
  // The certificate names localhost and 127.0.0.1; this service listens on 127.0.0.2.
  StandInService other(60, "127.0.0.2");
  TVelmoraApi api;
  api.Port = other.port();
  api.Tls.caFile = other.certFile().string();
  EXPECT_FALSE(api.Init("127.0.0.2", "/index.pl", "10000.sync", "HbqnRtWm8yJd"));
  // The refusal names a mismatch, and the second service records no request.
  EXPECT_NE(api.LastError.find("mismatch"), std::string::npos) << api.LastError;
  EXPECT_TRUE(other.Requests().empty());
}

}  // namespace
}  // namespace bsync
