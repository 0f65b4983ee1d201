// Cost of the account-service client's text work: building a request, decoding an answer and
// reading the account list from it by string search (which rescans the body for every member).
#include <benchmark/benchmark.h>

#include <string>

#include "account/login_action.h"
#include "account/velmora_api.h"
#include "account/xml_text.h"

namespace {

// Builds an answer holding a status member and then five members per account, each suffixed by the
// account's index; every value holds "&amp;" so that decoding has an entity to turn into "&".
std::string AnswerWithAccounts(int count) {
  std::string b = "<methodResponse><params><param><value><struct>"
                  "<member><name>status</name><value><string>100</string></value></member>";
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    for (const char* name : {"sync_ord_no", "snyc_server_type", "sync_server_host",
                             "sync_server_user", "sync_server_password"})
      b += "<member><name>" + std::string(name) + n + "</name><value><string>v&amp;" + n +
           "</string></value></member>";
  }
  return b + "</struct></value></param></params></methodResponse>";
}

void BM_ReadAccountList(benchmark::State& state) {
  // The body is built and decoded once, before the timed loop, so only the member lookups are
  // measured.
  const std::string body = bsync::DecodeEntities(AnswerWithAccounts(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    int found = 0;
    // Accounts are counted until the first index whose "sync_ord_no" member is empty: with range
    // 10, indexes 0 to 9 are found and index 10 ends the loop.
    for (int i = 0;; ++i) {
      const std::string n = std::to_string(i);
      if (bsync::FindMember(body, "sync_ord_no" + n).empty()) break;
      // The four other members of each found account are looked up too, and DoNotOptimize keeps
      // each result from being dropped.
      for (const char* name : {"snyc_server_type", "sync_server_host", "sync_server_user",
                               "sync_server_password"})
        benchmark::DoNotOptimize(bsync::FindMember(body, name + n));
      ++found;
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["accounts"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ReadAccountList)->Arg(1)->Arg(10)->Arg(100);

// The login action's reading of the account list from an answer of about range(0) KiB: the time
// must grow in step with the answer's size.
void BM_SyncAccountsIn(benchmark::State& state) {
  // One account's size in bytes, taken as the growth from one to two accounts; later indexes have
  // more digits, so the count below only approximates the asked size.
  const auto perAccount = AnswerWithAccounts(2).size() - AnswerWithAccounts(1).size();
  // For range 1024 this is 1048576 bytes divided by that per-account size.
  const int count = static_cast<int>(static_cast<std::size_t>(state.range(0)) * 1024 / perAccount);
  const std::string body = bsync::DecodeEntities(AnswerWithAccounts(count));
  for (auto _ : state) benchmark::DoNotOptimize(bsync::SyncAccountsIn(body));
  state.counters["accounts"] = count;
  // The reported size is that of the decoded body, not the asked one.
  state.counters["KiB"] = static_cast<double>(body.size()) / 1024;
}
BENCHMARK(BM_SyncAccountsIn)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);

void BM_DecodeEntities(benchmark::State& state) {
  // Left undecoded, so each iteration has the "&amp;" entities to decode.
  const std::string body = AnswerWithAccounts(100);
  for (auto _ : state) benchmark::DoNotOptimize(bsync::DecodeEntities(body));
  // Reports bytes per second as iterations times the body's length.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeEntities);

void BM_BuildRequest(benchmark::State& state) {
  bsync::TVelmoraApi api;
  api.Host = "api.brindlesync.example";
  api.Path = "/index.pl";
  api.MethodName = "sync.create_account";
  for (const char* name : {"customer_username", "customer_password", "customer_activity_sphere",
                           "sync_client_version", "customer_email", "customer_firstname",
                           "customer_lastname", "customer_att"})
    api.AddParam(name, "value & <text>");
  // Only BuildRequest runs in the timed loop; the host, path, method and eight parameters, whose
  // value needs escaping, are set once above.
  for (auto _ : state) {
    api.BuildRequest();
    benchmark::DoNotOptimize(api.Request);
  }
}
BENCHMARK(BM_BuildRequest);

}  // namespace
