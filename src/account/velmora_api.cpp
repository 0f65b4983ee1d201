/*
 * Sends one XML-RPC method call to the account service and turns the answer into fields the caller
 * can search. Init stores the connection data and probes the service. AddParam collects struct
 * members that stay in Params across calls. Call builds the request from them and runs connect,
 * TLS, write and read under one shared deadline, recording why an answer was incomplete. It then
 * converts the body from the Windows code page to UTF-8 and decodes entities, so GetMember sees
 * only what the latest Call left.
 */
#include "account/velmora_api.h"

#include <algorithm>
#include <cctype>

#include "account/http_reply.h"
#include "account/xml_text.h"
#include "net/connection.h"
#include "net/deadline.h"
#include "platform/codepage.h"

namespace bsync {

// Params is never cleared, so members added before Init are sent with the probe too; Init also
// overwrites MethodName.
bool TVelmoraApi::Init(const std::string& host, const std::string& path, const std::string& login,
                       const std::string& password) {
  UserAgent = kApiUserAgent;
  Timeout = kApiTimeoutMs;
  Host = host;
  Path = path;
  Login = login;
  Password = password;
  MethodName = "debug.get_api_version";
  Call();
  return GetMember("status") == "100";
}

// Names are compared after lower-casing: AddParam("Status", "x") then AddParam("status", "y")
// replaces "x" in place and returns true.
bool TVelmoraApi::AddParam(const std::string& name, const std::string& value) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (auto& p : Params) {
    if (p.Name == lower) {
      p.Value = value;
      p.ValueType = "string";
      return true;
    }
  }
  Params.push_back({std::move(lower), value, "string"});
  return false;
}

void TVelmoraApi::BuildRequest() {
  const char* crlf = "\r\n";
  std::string b;
  b += "<?xml version=\"1.0\"?>"; b += crlf;
  b += "<methodCall>"; b += crlf;
  b += "<methodName>" + MethodName + "</methodName>"; b += crlf;
  b += "<params>"; b += crlf;
  b += "<param>"; b += crlf;
  b += "<value><struct>"; b += crlf;
  b += "<member><name>login</name>"; b += crlf;
  b += "<value><string>" + XmlEscape(Login) + "</string></value>"; b += crlf;
  b += "</member>"; b += crlf;
  b += "<member><name>password</name>"; b += crlf;
  b += "<value><string>" + XmlEscape(Password) + "</string></value>"; b += crlf;
  b += "</member>"; b += crlf;
  for (const auto& p : Params) {
    b += "<member><name>" + p.Name + "</name>"; b += crlf;
    b += "<value><" + p.ValueType + ">" + XmlEscape(p.Value) + "</" + p.ValueType + "></value>";
    b += crlf;
    b += "</member>"; b += crlf;
  }
  b += "</struct></value>"; b += crlf;
  b += "</param>"; b += crlf;
  b += "</params>"; b += crlf;
  b += "</methodCall>"; b += crlf;
  RequestBody = std::move(b);

  std::string h;
  h += "POST " + Path + " HTTP/1.1"; h += crlf;
  h += "HOST: " + Host; h += crlf;
  h += "User-Agent: " + UserAgent; h += crlf;
  // The length is taken after the body is built, so it counts the escaped bytes actually sent.
  h += "Content-Length: " + std::to_string(RequestBody.size()); h += crlf;
  h += "Content-Type: text/xml"; h += crlf;
  h += crlf;
  RequestHead = std::move(h);
  Request = RequestHead + RequestBody;
}

void TVelmoraApi::Call() {
  BuildRequest();
  // Clearing first means a failed call leaves an empty body, where GetMember returns "" and a
  // status check fails.
  ResponseHead.clear();
  ResponseBody.clear();
  ResponseBodyRaw.clear();
  Response.clear();
  ResponseRaw.clear();
  LastError.clear();

  LastCause = NetError::None;
  std::string rawBody;
  {
    // The connection lives only for this call, and the call only until its deadline.
    const Deadline deadline = Deadline::In(CallDeadlineMs);
    NetConnection conn;
    std::string contextError;
    // A CA file matters only when certificates are checked.
    SslCtxPtr context = MakeTlsClientContext({Tls.verify ? Tls.caFile : "", false, false},
                                             contextError);
    CaTlsPolicy policy(Tls.verify);
    NetError cause = context ? conn.Connect(Host, std::to_string(Port), deadline.Wait(Timeout))
                             : NetError::Failed;
    if (cause == NetError::None)
      cause = conn.StartTls(context.get(), policy, Host, nullptr, deadline.Wait(Timeout));
    if (cause != NetError::None) {
      LastCause = cause;
      // When the context could not be made, the connection never ran, so the context's own error
      // text is the useful one.
      LastError = context ? conn.ErrorDetail() : contextError;
    } else if (!conn.WriteAll(Request, deadline.Wait(Timeout))) {
      LastCause = conn.LastError();
      LastError = "sending the request failed: " + conn.ErrorDetail();
    } else {
      HttpReply reply = ReadHttpReply([&conn, &deadline, this](char* buf, std::size_t size) {
        // Returning -1 once the deadline has passed makes the reader stop, so a server sending
        // bytes slowly cannot stretch the call past CallDeadlineMs.
        return deadline.Passed() ? -1L : conn.Read(buf, size, deadline.Wait(Timeout));
      });
      if (!reply.complete) {
        // The checks go in order: a passed bound first, then a time-out, then a connection error;
        // a break-off with no connection error, such as a close mid-body, counts as a protocol
        // error.
        if (!reply.overLimit.empty()) {
          LastCause = NetError::TooLarge;
          LastError = "answer refused: " + reply.overLimit;
        } else if (deadline.Passed()) {
          LastCause = NetError::TimedOut;
          LastError = "no complete answer within " + std::to_string(CallDeadlineMs) + " ms";
        } else {
          LastCause =
              conn.LastError() != NetError::None ? conn.LastError() : NetError::ProtocolError;
          LastError = "incomplete answer (" + to_string(LastCause) + ")";
        }
      }
      // The head and body are kept even when the answer is incomplete.
      ResponseHead = std::move(reply.head);
      rawBody = std::move(reply.body);
    }
    // Close runs on every path through the block, failures included.
    conn.Close(deadline.Wait(Timeout));
  }
  // The service answers in the Windows code page; the program's texts are UTF-8.
  ResponseBodyRaw = Cp1252ToUtf8(rawBody);
  ResponseBody = DecodeEntities(ResponseBodyRaw);
  Response = ResponseHead + ResponseBody;
  ResponseRaw = ResponseHead + ResponseBodyRaw;
}

std::string TVelmoraApi::GetMember(const std::string& name) const {
  return FindMember(ResponseBody, name);
}

}  // namespace bsync
