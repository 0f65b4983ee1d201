// The account service's XML-RPC answer on any body bytes (the service's answers can be hostile),
// taken as the client takes it: Windows-1252 to UTF-8, entities decoded, then the members the
// login action reads looked up by name. Properties:
// - every text along the way is valid UTF-8, and the code-page step is reversible;
// - a member's value is text of the decoded body that does not hold its own closing tag;
// - an account text cut to 255 characters is a prefix of at most 255 whole characters;
// - any text escaped for a request decodes back to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "account/velmora_api.h"
#include "account/xml_text.h"
#include "check.h"
#include "platform/codepage.h"

namespace {

void CheckMember(const bsync::TVelmoraApi& api, const std::string& name) {
  const std::string value = api.GetMember(name);
  FUZZ_CHECK(value == bsync::FindMember(api.ResponseBody, name));
  if (value.empty()) return;
  FUZZ_CHECK(api.ResponseBody.find(value) != std::string::npos);
  FUZZ_CHECK(bsync::fuzz::IsUtf8(value));
  const std::string cut = bsync::CutToChars(value, 255);
  std::size_t characters = 0;
  FUZZ_CHECK(bsync::fuzz::IsUtf8(cut, &characters) && characters <= 255);
  FUZZ_CHECK(value.compare(0, cut.size(), cut) == 0);
  FUZZ_CHECK(cut.size() == value.size() || characters == 255);
  const std::string trimmed = bsync::TrimControls(value);
  FUZZ_CHECK(value.find(trimmed) != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  bsync::TVelmoraApi api;
  api.ResponseBodyRaw = bsync::Cp1252ToUtf8(raw);
  FUZZ_CHECK(bsync::fuzz::IsUtf8(api.ResponseBodyRaw));
  FUZZ_CHECK(bsync::Utf8ToCp1252Lossy(api.ResponseBodyRaw) == raw);
  api.ResponseBody = bsync::DecodeEntities(api.ResponseBodyRaw);
  FUZZ_CHECK(bsync::fuzz::IsUtf8(api.ResponseBody));

  for (const char* name : {"status", "faultCode"}) CheckMember(api, name);
  for (int i = 0; i < 2; ++i) {
    for (const char* name : {"sync_ord_no", "snyc_server_type", "sync_server_host",
                             "sync_server_user", "sync_server_password"})
      CheckMember(api, name + std::to_string(i));
  }

  // The same bytes as a value the client sends.
  if (bsync::fuzz::IsUtf8(raw)) FUZZ_CHECK(bsync::DecodeEntities(bsync::XmlEscape(raw)) == raw);
  return 0;
}
