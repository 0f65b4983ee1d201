// Convergence of several clients of one account, with random user actions between runs, runs
// that overlap (so that they meet at the lock), and faults injected at every command of a round.
// After the last round every client runs until nothing changes; then every folder, "/files" and
// the server list must show what the model of the users' actions says (sync_model.h).
//
// Seeds: a failing case prints its seed; BRINDLESYNC_SEED=<n> runs that seed alone (the seed
// fixes the users' actions; overlapping runs meet at the lock in the order their threads come).
// BRINDLESYNC_TRACE=1 adds the trees, last lists and status texts of every run to the log a
// failure prints.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "inventory/list_entry.h"
#include "remote/scripted_server.h"
#include "sync/conflict_copy.h"
#include "sync/sync_harness.h"
#include "sync/sync_model.h"

namespace bsync::test {
namespace {

namespace fs = std::filesystem;

// Everything the account shows: the tree of "/files" and the server list, in the form of
// SyncClient::Tree(). A path listed twice, or a listed file whose entry does not match the file
// in "/files" by size, shows as a difference.
struct ServerView {
  std::map<std::string, std::string> files;   // "/files" as a tree
  std::map<std::string, std::string> listed;  // the list: "<dir>" or "<file>", "<twice>"
  bool operator==(const ServerView&) const = default;
};

std::string Slashes(std::string path) {
  for (char& ch : path)
    if (ch == '\\') ch = '/';
  if (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// The paths on which two trees differ, with both sides: "path: <have> / <want>".
std::string Differences(const std::map<std::string, std::string>& have,
                        const std::map<std::string, std::string>& want) {
  std::string out;
  std::set<std::string> paths;
  for (const auto& [p, v] : have) paths.insert(p);
  for (const auto& [p, v] : want) paths.insert(p);
  for (const auto& p : paths) {
    const auto h = have.find(p), w = want.find(p);
    const std::string hv = h == have.end() ? "(none)" : h->second;
    const std::string wv = w == want.end() ? "(none)" : w->second;
    if (hv != wv) out += "  " + p + ": " + hv + " / expected " + wv + "\n";
  }
  return out;
}

class Account {
 public:
  explicit Account(int clients) {
    for (int i = 0; i < clients; ++i) {
      ClientOptions options{server.Port()};
      options.pauseMs = 5;
      options.lock = {60000, 20000};  // no beats: the runs are short; a stuck wait ends
      clients_.push_back(std::make_unique<SyncClient>(options));
    }
  }
  ScriptedServer server;

  SyncClient& Client(size_t i) { return *clients_[i]; }
  size_t Size() const { return clients_.size(); }

  ServerView View() const {
    ServerView view;
    const fs::path root = server.Home() / "files";
    if (fs::exists(root))
      for (const auto& e : fs::recursive_directory_iterator(root))
        view.files[fs::relative(e.path(), root).string()] =
            e.is_directory() ? std::string("<dir>") : ReadFile(e.path());
    if (!fs::exists(server.Home() / "f.dflsync")) return view;
    TXArray dirs, files;
    ReadServerArchive(server.Home() / "f.dflsync", dirs, files);
    for (const auto& d : dirs) view.listed[Slashes(d)] = "<dir>";
    for (const auto& f : files) {
      auto [it, added] = view.listed.emplace(Slashes(std::string(EntryPath(f))), "<file>");
      if (!added) it->second = "<twice>";
    }
    return view;
  }

  // Runs every client in turn until a whole pass changes nothing (or, with a model, until
  // everything shows the model); false when that does not happen within the passes given.
  bool Settle(std::string& log, const Model* model = nullptr, int passes = 6) {
    for (int pass = 0; pass < passes; ++pass) {
      std::vector<std::map<std::string, std::string>> before;
      for (auto& c : clients_) before.push_back(c->Tree());
      const ServerView serverBefore = View();
      bool allFinished = true;
      for (auto& c : clients_) {
        const RunResult r = c->Sync();
        if (r.outcome != RunOutcome::Finished) {
          allFinished = false;
          log += "  settle run: " + r.message + "\n";
        }
      }
      if (std::getenv("BRINDLESYNC_TRACE")) {
        for (size_t i = 0; i < clients_.size(); ++i) {
          log += "  after pass " + std::to_string(pass) + " client " + std::to_string(i) + ":";
          for (const auto& [p, v] : clients_[i]->Tree()) log += " " + p;
          log += "\n";
          TXArray d, f;
          if (fs::exists(clients_[i]->SettingsDir() / "o.dflsync")) {
            ReadServerArchive(clients_[i]->SettingsDir() / "o.dflsync", d, f);
            log += "   last:";
            for (const auto& e : f) log += " " + e;
            log += "\n";
          }
        }
        log += "   server:";
        for (const auto& [p, v] : View().listed) log += " " + p;
        log += "\n";
      }
      bool same = allFinished && View() == serverBefore;
      for (size_t i = 0; i < clients_.size(); ++i) same = same && clients_[i]->Tree() == before[i];
      if (same || (allFinished && model && Agree(*model))) return true;
    }
    return false;
  }

  // What everything must show: the model's tree plus the conflict copies the first client
  // holds, each of which must keep a version that lost.
  std::map<std::string, std::string> Expected(const Model& model, std::string* badCopies) const {
    auto expected = model.Tree();
    for (const auto& [path, content] : clients_.front()->Tree()) {
      if (!IsConflictCopy(path)) continue;
      expected[path] = content;
      if (badCopies && !model.superseded.count(content)) *badCopies += " " + path;
    }
    return expected;
  }
  static std::map<std::string, std::string> AsListed(
      const std::map<std::string, std::string>& tree) {
    std::map<std::string, std::string> listed;
    for (const auto& [path, content] : tree) listed[path] = content == "<dir>" ? "<dir>" : "<file>";
    return listed;
  }

  bool Agree(const Model& model) const {
    const auto expected = Expected(model, nullptr);
    for (const auto& c : clients_)
      if (c->Tree() != expected) return false;
    const ServerView view = View();
    return view.files == expected && view.listed == AsListed(expected);
  }

  // Compares every client, "/files" and the list with the model.
  void ExpectAgreement(const Model& model, const std::string& log) {
    std::string badCopies;
    const auto expected = Expected(model, &badCopies);
    EXPECT_EQ(badCopies, "") << "conflict copies of versions that never lost\n" << log;
    for (size_t i = 0; i < clients_.size(); ++i)
      EXPECT_EQ(Differences(clients_[i]->Tree(), expected), "") << "client " << i << "\n" << log;
    const ServerView view = View();
    EXPECT_EQ(Differences(view.files, expected), "") << "\"/files\"\n" << log;
    EXPECT_EQ(Differences(view.listed, AsListed(expected)), "") << "server list\n" << log;
  }

 private:
  std::vector<std::unique_ptr<SyncClient>> clients_;
};

std::vector<unsigned> Seeds(std::vector<unsigned> defaults) {
  if (const char* s = std::getenv("BRINDLESYNC_SEED"))
    return {static_cast<unsigned>(std::stoul(s))};
  return defaults;
}

// Three clients, random actions, runs in random order, some of them overlapping.
TEST(SyncConvergence, ThreeClientsAgreeAfterRandomRounds) {
  constexpr int kRounds = 20;
  for (unsigned seed : Seeds({1, 2, 3, 4, 5})) {
    SCOPED_TRACE("seed " + std::to_string(seed) +
                 " (rerun with BRINDLESYNC_SEED=" + std::to_string(seed) + ")");
    const auto started = std::chrono::steady_clock::now();
    Account account(3);
    Model model;
    ActionMaker maker(model, seed);
    std::string log;
    int overlapping = 0;
    for (int round = 0; round < kRounds; ++round) {
      maker.StartRound();
      log += "round " + std::to_string(round) + ":\n";
      const int actions = 1 + maker.Pick(4);
      for (int i = 0; i < actions; ++i) {
        const size_t who = static_cast<size_t>(maker.Pick(3));
        log += "  " + maker.Act(account.Client(who), std::string(1, static_cast<char>('a' + who))) +
               "\n";
      }
      // A random order of a random subset of the clients; sometimes two of them at once.
      std::vector<size_t> order{0, 1, 2};
      for (size_t i = order.size() - 1; i > 0; --i)
        std::swap(order[i], order[static_cast<size_t>(maker.Pick(static_cast<int>(i) + 1))]);
      order.resize(static_cast<size_t>(1 + maker.Pick(3)));
      if (order.size() >= 2 && maker.Pick(3) == 0) {
        ++overlapping;
        log += "  runs " + std::to_string(order[0]) + " and " + std::to_string(order[1]) +
               " at once\n";
        RunResult r0, r1;
        std::thread t0([&] { r0 = account.Client(order[0]).Sync(); });
        std::thread t1([&] { r1 = account.Client(order[1]).Sync(); });
        t0.join();
        t1.join();
        EXPECT_EQ(r0.outcome, RunOutcome::Finished) << r0.message << "\n" << log;
        EXPECT_EQ(r1.outcome, RunOutcome::Finished) << r1.message << "\n" << log;
        order.erase(order.begin(), order.begin() + 2);
      }
      for (size_t who : order) {
        log += "  run " + std::to_string(who) + "\n";
        const RunResult r = account.Client(who).Sync();
        EXPECT_EQ(r.outcome, RunOutcome::Finished) << r.message << "\n" << log;
      }
    }
    EXPECT_TRUE(account.Settle(log)) << "the clients never stopped changing\n" << log;
    account.ExpectAgreement(model, log);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::cout << "seed " << seed << ": " << kRounds << " rounds, " << overlapping
              << " with overlapping runs, " << model.files.size() << " files at the end, "
              << took.count() << " s\n";
    if (::testing::Test::HasFailure()) break;
  }
}

// A two-client round with one fault at its i-th command, for i = 1, 2, ... until no fault
// fires. After each faulted round the clients settle and must agree with the model: a failed
// run loses nothing, and the next runs mend what it left half done.
void InjectFaults(const std::function<std::string(int)>& rules, const char* kind) {
  const unsigned seed = Seeds({7}).front();
  SCOPED_TRACE(std::string(kind) + ", seed " + std::to_string(seed));
  const auto started = std::chrono::steady_clock::now();
  Account account(2);
  Model model;
  ActionMaker maker(model, seed);
  std::string setup;
  maker.StartRound();
  for (int i = 0; i < 6; ++i)
    setup += maker.Act(account.Client(static_cast<size_t>(i % 2)), i % 2 ? "b" : "a") + "\n";
  ASSERT_TRUE(account.Settle(setup));
  int fired = 0, recovered = 0, failedRuns = 0;
  for (int at = 1;; ++at) {
    maker.StartRound();
    std::string log = "fault at command " + std::to_string(at) + "\n";
    for (int i = 0; i < 3; ++i)
      log += "  " + maker.Act(account.Client(static_cast<size_t>(i % 2)), i % 2 ? "b" : "a") + "\n";
    account.server.ClearTranscript();
    account.server.SetRules(rules(at));
    for (size_t who : {0, 1}) {
      const RunResult r = account.Client(who).Sync();
      if (r.outcome != RunOutcome::Finished) {
        ++failedRuns;
        log += "  run " + std::to_string(who) + ": " + r.message + "\n";
      }
      if (std::getenv("BRINDLESYNC_TRACE")) {
        log += "   server after run " + std::to_string(who) + ":";
        for (const auto& [p, v] : account.View().listed) log += " " + p;
        log += "\n   statuses:";
        for (const auto& st : account.Client(who).Observer().Statuses()) log += " | " + st;
        log += "\n";
      }
    }
    account.server.SetRules("{}");
    std::string faultLine;
    for (const std::string& line : account.server.Transcript())
      if (line.rfind("#fault ", 0) == 0) faultLine = line.substr(7);
    if (faultLine.empty()) break;  // the round had fewer commands than at
    ++fired;
    log += "  fault on: " + faultLine + "\n";
    const bool settled = account.Settle(log, &model);
    EXPECT_TRUE(settled) << log;
    account.ExpectAgreement(model, log);
    if (::testing::Test::HasFailure()) break;
    ++recovered;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  std::cout << kind << ": " << fired << " faults injected, " << failedRuns
            << " runs ended by them, recovered " << recovered << "/" << fired << ", "
            << took.count() << " s\n";
  EXPECT_GT(fired, 50);
}

TEST(SyncFaultInjection, AConnectionDroppedAtAnyCommandLosesNothing) {
  InjectFaults([](int at) { return "{\"drop_at\": " + std::to_string(at) + "}"; },
               "dropped connection");
}

TEST(SyncFaultInjection, AnErrorReplyToAnyCommandLosesNothing) {
  // Alternately two transient errors. ("550" is not among them: it says that a file does not
  // exist, and a server that says so of an existing list cannot be told from the truth.)
  InjectFaults(
      [](int at) {
        return "{\"fail_at\": " + std::to_string(at) + ", \"fail_reply\": \"" +
               (at % 2 ? "451 Injected fault." : "450 Injected fault.") + "\"}";
      },
      "error reply");
}

}  // namespace
}  // namespace bsync::test
