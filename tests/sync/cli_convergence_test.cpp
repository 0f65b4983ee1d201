// Convergence of three computers of one user, each running real "brindlesync-cli sync" processes
// with its own profile folder against one account on the scriptable FTP server.
//
// Each round the owners act on their own paths (owned_model.h: creates, edits, deletes, renames
// and type changes; never on another client's path, and never while their own run goes), then
// one, two or three clients' runs start at the same instant or a few milliseconds apart, so that
// they meet at the lock and one run downloads what another deletes under the lock. With kills a
// run is killed (SIGKILL) at a chosen status line plus 0 to a few milliseconds, or after a delay
// from its start; with faults the server drops the connection at, or answers "451"/"450" to, the
// i-th command of the round. After the last round every client runs alone in turn until a whole
// pass changes nothing; then every folder, "/files" and the server list must show the model:
// nothing the users made is lost, no deleted path is back, no conflict copy exists.
//
// Seeds: the seed fixes the users' actions and each round's plan (runs, start offsets, kills,
// faults); how the processes' timing meets those plans varies from one execution to the next,
// so a failing seed may need a few reruns. Seeds 3k run overlapping runs only, 3k+1 add kills,
// 3k+2 kills and faults. BRINDLESYNC_SEED=<n> runs seed n alone, BRINDLESYNC_SEEDS=<n> seeds 1 to
// n, BRINDLESYNC_SEEDS=<a>-<b> seeds a to b. BRINDLESYNC_TRACE=1 adds every run's status lines
// to the log a failure prints.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "inventory/list_entry.h"
#include "remote/scripted_server.h"
#include "sync/cli_process.h"
#include "sync/cli_round.h"
#include "sync/conflict_copy.h"
#include "sync/owned_model.h"
#include "sync/sync_harness.h"

namespace bsync::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr size_t kClients = 3;
constexpr int kRounds = 12;
constexpr int kSettlePasses = 5;
constexpr auto kRoundLimit = 60s;  // a round takes seconds; one that lasts a minute hangs

enum class Mode { Overlap, Kills, KillsAndFaults };

Mode ModeOf(unsigned seed) { return static_cast<Mode>(seed % 3); }

// The server the overlap seeds meet, in turn: one that takes "MFMT" and shows UTC, one without
// "MFMT" (the lock is kept by storing the token again), one that shows "MDTM" times five hours
// behind UTC while "MFMT" takes UTC. The seeds with kills and faults meet the first.
struct ServerKind {
  const char* name;
  const char* rules;
};
ServerKind ServerOf(unsigned seed) {
  static const ServerKind kinds[] = {{"", "{}"},
                                     {", a server without MFMT", R"({"no_mfmt": true})"},
                                     {", a server with MDTM in local time",
                                      R"({"mdtm_offset": -18000})"}};
  return ModeOf(seed) == Mode::Overlap ? kinds[(seed / 3) % 3] : kinds[0];
}
const char* Name(Mode mode) {
  switch (mode) {
    case Mode::Overlap: return "overlap";
    case Mode::Kills: return "kills";
    case Mode::KillsAndFaults: return "kills and faults";
  }
  return "";
}

// The moments a run is killed at: the occurrence-th status line that begins with line (first to
// last, at random) plus 0 to maxDelayUs; an empty line counts the delay from the run's start.
struct KillMoment {
  const char* name;
  const char* line;
  int first, last;
  int maxDelayUs;
};
// The status lines of a regular run: "generating filelists" (download pass), "download -> ...",
// "start afterload procedures" (placing the downloads), "generating filelists", "delete local
// files and dirs", "generating filelists" (upload pass), "upload -> ...", then under the lock
// "generating filelists", the renames into "/files", "start afterload procedures", the deletions
// in "/files", the new list and the release.
constexpr KillMoment kKillMoments[] = {
    {"during downloads", "download -> ", 1, 3, 3000},
    {"placing downloads", "start afterload procedures", 1, 1, 3000},
    {"local deletions", "delete local files and dirs", 1, 1, 3000},
    {"during uploads", "upload -> ", 1, 3, 3000},
    {"renames into /files", "generating filelists", 4, 4, 3000},
    {"between the renames into /files and the release", "start afterload procedures", 2, 2, 6000},
    {"a delay after its start", "", 0, 0, 150000},
};

std::string Letter(size_t c) { return std::string(1, static_cast<char>('a' + c)); }

// The account and the three computers' profile folders.
class CliAccount {
 public:
  CliAccount() {
    // A client of this version used the account already: no first-time marker wait.
    WriteFile(server.Home() / "version.sync", "55\r\n");
  }
  ScriptedServer server;

  fs::path SyncDir(size_t c) const { return profiles_[c] / "brindlesync"; }

  std::unique_ptr<CliProcess> Start(size_t c) {
    const fs::path err = logs_ / ("run" + std::to_string(++runs_) + "-" + Letter(c) + ".err");
    return std::make_unique<CliProcess>(
        fs::path(BRINDLESYNC_BIN_DIR) / "brindlesync-cli",
        std::vector<std::string>{"sync", "--host", "127.0.0.1", "--port", server.Port(), "--user",
                                 "tester"},
        profiles_[c].path(), "secret", err);
  }

  // Everything that must show the model: each folder, "/files" and the server list.
  struct View {
    std::array<std::map<std::string, std::string>, kClients> folders;
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> listed;  // "<dir>", "<file>", or "<twice>"
    bool operator==(const View&) const = default;
  };
  View Look() const {
    View view;
    for (size_t c = 0; c < kClients; ++c) view.folders[c] = DiskTree(SyncDir(c));
    view.files = DiskTree(server.Home() / "files");
    view.listed = Listed();
    return view;
  }

 private:
  std::map<std::string, std::string> Listed() const {
    std::map<std::string, std::string> listed;
    const fs::path list = server.Home() / "f.dflsync";
    if (!fs::exists(list)) return {{"(the server list)", "missing"}};
    TXArray dirs, files;
    ReadServerArchive(list, dirs, files);
    const auto slashes = [](std::string path) {
      for (char& ch : path)
        if (ch == '\\') ch = '/';
      if (!path.empty() && path.back() == '/') path.pop_back();
      return path;
    };
    for (const auto& d : dirs) {
      auto [it, added] = listed.emplace(slashes(d), kDirMark);
      if (!added) it->second = "<twice>";
    }
    for (const auto& f : files) {
      auto [it, added] = listed.emplace(slashes(std::string(EntryPath(f))), "<file>");
      if (!added) it->second = "<twice>";
    }
    return listed;
  }

  std::array<TempDir, kClients> profiles_;
  TempDir logs_;
  int runs_ = 0;
};

std::map<std::string, std::string> AsListed(const std::map<std::string, std::string>& tree) {
  std::map<std::string, std::string> listed;
  for (const auto& [path, value] : tree) listed[path] = value == kDirMark ? kDirMark : "<file>";
  return listed;
}

// What kind of difference a path shows at a place, for the summary; "(type change)" marks a path
// at or below one that changed between file and folder.
std::string KindOf(const std::string& place, const std::string& path, const std::string* have,
                   const std::string* want, const OwnedModel& model,
                   const std::map<std::string, std::string>& files) {
  if (!have) return *want == kDirMark ? "folder missing" : "file missing";
  if (!want) {
    if (IsConflictCopy(path)) return "conflict copy";
    if (place == "server list" && !files.count(path)) return "list entry without a file";
    if (model.ever.count(path)) return "deleted path back";
    return "path nobody made";
  }
  if (*have == "<twice>") return "listed twice";
  if ((*have == kDirMark) != (*want == kDirMark)) return "file and folder swapped";
  return "other version";
}

struct Comparison {
  std::string text;                                     // every difference with both sides
  std::map<std::string, std::set<std::string>> kinds;  // kind -> the paths that show it
};

Comparison Compare(const CliAccount::View& view, const OwnedModel& model) {
  Comparison out;
  const auto expected = model.Tree();
  const auto compare = [&](const std::string& place, const std::map<std::string, std::string>& have,
                           const std::map<std::string, std::string>& want) {
    std::set<std::string> paths;
    for (const auto& [p, v] : have) paths.insert(p);
    for (const auto& [p, v] : want) paths.insert(p);
    std::string lines;
    for (const auto& p : paths) {
      const auto h = have.find(p), w = want.find(p);
      const std::string* hv = h == have.end() ? nullptr : &h->second;
      const std::string* wv = w == want.end() ? nullptr : &w->second;
      if (hv && wv && *hv == *wv) continue;
      const std::string kind = KindOf(place, p, hv, wv, model, view.files) +
                               (model.AtTypeChange(p) ? " (type change)" : "");
      out.kinds[kind].insert(p);
      lines += "    " + p + ": " + (hv ? *hv : "(none)") + " / expected " + (wv ? *wv : "(none)") +
               "  [" + kind + "]\n";
    }
    if (!lines.empty()) out.text += "  " + place + ":\n" + lines;
  };
  for (size_t c = 0; c < kClients; ++c) compare("client " + Letter(c), view.folders[c], expected);
  compare("/files", view.files, expected);
  compare("server list", view.listed, AsListed(expected));
  return out;
}

struct SeedResult {
  std::string summary;
  std::vector<std::string> problems;
  std::string log;
};

class SeedRun {
 public:
  explicit SeedRun(unsigned seed)
      : seed_(seed),
        mode_(ModeOf(seed)),
        serverKind_(ServerOf(seed)),
        random_(seed),
        actions_(model_, {account_.SyncDir(0), account_.SyncDir(1), account_.SyncDir(2)},
                 random_),
        ager_(account_.server.Home()) {}

  SeedResult Run() {
    const auto started = std::chrono::steady_clock::now();
    account_.server.SetRules(serverKind_.rules);
    FirstRuns();
    for (int round = 1; round <= kRounds; ++round) Round(round);
    const int passes = Settle();
    const Comparison comparison = Compare(account_.Look(), model_);
    if (!comparison.text.empty()) result_.problems.push_back("differences:\n" + comparison.text);
    // Only its owner changes a path: a run that changed an owner's own copy (brought back what
    // the owner deleted, replaced its version) is a fault even when everything settles later.
    if (actions_.Drifts())
      result_.problems.push_back(std::to_string(actions_.Drifts()) +
                                 " actions found the owner's own copy changed by a run (see"
                                 " \"own copy differed\" in the rounds)");

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::string verdict = result_.problems.empty() ? "agrees" : "FAILS";
    if (!comparison.kinds.empty()) {
      verdict += " (";
      for (const auto& [kind, paths] : comparison.kinds)
        verdict += (verdict.back() == '(' ? "" : ", ") + kind + ": " +
                   std::to_string(paths.size()) + (paths.size() == 1 ? " path" : " paths");
      verdict += ")";
    }
    if (passes > kSettlePasses) verdict += " (never settled)";
    if (actions_.Drifts())
      verdict += " (" + std::to_string(actions_.Drifts()) + " owner's copies changed by a run)";
    if (unexpectedEnds_) verdict += " (" + std::to_string(unexpectedEnds_) + " runs ended badly)";
    result_.summary = "seed " + std::to_string(seed_) + " (" + Name(mode_) + serverKind_.name + "): " +
                      std::to_string(kRounds) + " rounds, " + std::to_string(overlapping_) +
                      " overlapping, " + std::to_string(killed_) + " kills (" +
                      std::to_string(killsPlanned_) + " planned), " + std::to_string(faultsFired_) +
                      " faults (" + std::to_string(faultsPlanned_) + " planned), " +
                      std::to_string(ager_.Aged()) + " tokens dated back, " +
                      (passes > kSettlePasses ? std::string("no") : std::to_string(passes)) +
                      " settle passes, " + std::to_string(model_.files.size()) + " files, " +
                      Seconds(seconds) + " s: " + verdict;
    return std::move(result_);
  }

 private:
  static std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", s);
    return text;
  }
  static std::string Ms(std::chrono::microseconds us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(us.count()) / 1000.0);
    return text;
  }
  int Pick(int n) { return actions_.Pick(n); }
  void Log(const std::string& line) { result_.log += line + "\n"; }

  std::string Describe(const RunRecord& r) const {
    std::string text = "    " + Letter(r.plan.client) + " at +" + Ms(r.plan.start) + ": ";
    if (r.killed)
      text += "killed after '" + r.killedAfter + "'";
    else
      text += r.outcome + ", last '" + r.lastLine + "'";
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, " (%.2f s)", r.seconds);
    text += seconds;
    if (r.plan.kill && !r.killed)
      text += "; the kill " + r.plan.kill->moment + " never came";
    if (std::getenv("BRINDLESYNC_TRACE")) {
      text += "\n      lines:";
      for (const auto& line : r.lines) text += " | " + line;
    }
    return text;
  }

  // Each client makes its kept file and a little more and syncs once, one after another: the
  // first runs (which delete nothing) are not what the rounds test.
  void FirstRuns() {
    Log("round 0: first runs, one after another");
    for (size_t c = 0; c < kClients; ++c) {
      Log("  " + actions_.Anchor(c));
      for (int i = 0; i < 2; ++i) Log("  " + actions_.Act(c));
    }
    for (size_t c = 0; c < kClients; ++c) RunAlone(c, "round 0");
  }

  // One client's run without kills or faults; it must end normally.
  void RunAlone(size_t c, const std::string& when) {
    ager_.Look({});
    const RoundResult r = Go({RunPlan{c, 0us, std::nullopt}});
    Log(Describe(r.runs[0]));
    if (r.runs[0].outcome != "exit 0") {
      ++unexpectedEnds_;
      result_.problems.push_back(when + ": the run of " + Letter(c) + " alone ended " +
                                 r.runs[0].outcome + ", last '" + r.runs[0].lastLine + "'");
    }
  }

  RoundResult Go(const std::vector<RunPlan>& plans) {
    RoundResult r = RunRound(
        plans, [this](size_t c) { return account_.Start(c); }, ager_, kRoundLimit);
    if (r.timedOut)
      result_.problems.push_back("runs still going after " + std::to_string(kRoundLimit.count()) +
                                 " s were killed (a run that never ends)");
    return r;
  }

  void Round(int round) {
    // The whole plan is drawn first, in a fixed order, so that a seed always makes it alike.
    const int actionCount = 1 + Pick(4);
    std::vector<size_t> actors;
    for (int i = 0; i < actionCount; ++i) actors.push_back(static_cast<size_t>(Pick(3)));
    std::vector<size_t> order{0, 1, 2};
    for (size_t i = order.size() - 1; i > 0; --i)
      std::swap(order[i], order[static_cast<size_t>(Pick(static_cast<int>(i) + 1))]);
    const int runs = std::array{1, 1, 2, 2, 2, 2, 3, 3, 3, 3}[static_cast<size_t>(Pick(10))];
    std::vector<RunPlan> plans;
    for (int i = 0; i < runs; ++i) {
      RunPlan plan{order[static_cast<size_t>(i)], 0us, std::nullopt};
      // After the first: at the same instant, a few milliseconds later, or somewhat later, when
      // the first one is about to work under the lock.
      const int offset = Pick(10);
      if (i > 0 && offset >= 3)
        plan.start = std::chrono::microseconds(offset < 7 ? Pick(5000) : 5000 + Pick(55000));
      plans.push_back(plan);
    }
    if (mode_ != Mode::Overlap && Pick(3) != 0) {
      const KillMoment& m = kKillMoments[static_cast<size_t>(Pick(static_cast<int>(std::size(kKillMoments))))];
      KillPlan kill{m.name, m.line, m.first + Pick(m.last - m.first + 1),
                    std::chrono::microseconds(Pick(m.maxDelayUs + 1))};
      if (m.first != m.last) kill.moment += " #" + std::to_string(kill.occurrence);
      kill.moment += " +" + Ms(kill.delay);
      plans[static_cast<size_t>(Pick(runs))].kill = kill;
      ++killsPlanned_;
    }
    std::string rules = serverKind_.rules;
    if (mode_ == Mode::KillsAndFaults && Pick(2) == 0) {
      // About 70 commands per run; a number past the round's last command fires no fault.
      const int at = 1 + Pick(70 * runs);
      if (Pick(2) == 0) {
        rules = "{\"drop_at\": " + std::to_string(at) + "}";
      } else {
        // Alternately two transient errors, never "550": that says a file does not exist, and a
        // server that says so of an existing list cannot be told from the truth.
        rules = "{\"fail_at\": " + std::to_string(at) + ", \"fail_reply\": \"" +
                (failReplies_++ % 2 ? "450" : "451") + " Injected fault.\"}";
      }
      ++faultsPlanned_;
    }
    // A token a killed holder left: sometimes the minute passes before the next round, sometimes
    // the next round's runs find it taken and wait.
    const bool ageBefore = Pick(2) == 0;

    Log("round " + std::to_string(round) + ":");
    for (size_t c : actors) Log("  " + actions_.Act(c));
    if (ageBefore && ager_.Look({})) Log("  the token left taken was dated back before the runs");
    std::string planned = "  runs:";
    for (const RunPlan& p : plans) {
      planned += " " + Letter(p.client) + " at +" + Ms(p.start);
      if (p.kill) planned += " (kill " + p.kill->moment + ")";
    }
    Log(planned + (rules == serverKind_.rules ? "" : ", rules " + rules));
    if (plans.size() > 1) ++overlapping_;

    account_.server.ClearTranscript();
    account_.server.SetRules(rules);
    const RoundResult result = Go(plans);
    account_.server.SetRules(serverKind_.rules);
    std::string fault;
    for (const std::string& line : account_.server.Transcript())
      if (line.rfind("#fault ", 0) == 0) fault = line.substr(7);
    if (!fault.empty()) {
      ++faultsFired_;
      Log("  fault fired on: " + fault);
    }
    if (result.tokensAged) Log("  the token was dated back while runs waited");

    bool anyKilled = false;
    for (const RunRecord& r : result.runs) anyKilled = anyKilled || r.killed;
    for (const RunRecord& r : result.runs) {
      Log(Describe(r));
      if (r.killed) {
        ++killed_;
        continue;
      }
      // A fault, or a kill of another run (a broken lock, a taken-over token), may end a run
      // early; nothing else may.
      const bool excused = (r.exitCode == 1 || r.exitCode == 2) && (!fault.empty() || anyKilled);
      if (r.exitCode != 0 && !excused) {
        ++unexpectedEnds_;
        result_.problems.push_back("round " + std::to_string(round) + ": the run of " +
                                   Letter(r.plan.client) + " ended " + r.outcome + ", last '" +
                                   r.lastLine + "', with no fault and no kill in the round");
      }
    }
  }

  // Every client runs alone, in turn, until a whole pass changes nothing; returns the passes it
  // took, kSettlePasses + 1 when it never stopped changing.
  int Settle() {
    for (int pass = 1; pass <= kSettlePasses; ++pass) {
      Log("settling, pass " + std::to_string(pass) + ":");
      const CliAccount::View before = account_.Look();
      const int endsBefore = unexpectedEnds_;
      for (size_t c = 0; c < kClients; ++c) RunAlone(c, "settling pass " + std::to_string(pass));
      if (unexpectedEnds_ == endsBefore && account_.Look() == before) return pass;
    }
    result_.problems.push_back("the clients never stopped changing things (" +
                               std::to_string(kSettlePasses) + " passes)");
    return kSettlePasses + 1;
  }

  unsigned seed_;
  Mode mode_;
  ServerKind serverKind_;
  std::mt19937 random_;
  CliAccount account_;
  OwnedModel model_;
  OwnerActions actions_;
  TokenAger ager_;
  SeedResult result_;
  int overlapping_ = 0, killsPlanned_ = 0, killed_ = 0, faultsPlanned_ = 0, faultsFired_ = 0;
  int failReplies_ = 0, unexpectedEnds_ = 0;
};

std::vector<unsigned> Seeds() {
  if (const char* one = std::getenv("BRINDLESYNC_SEED"))
    return {static_cast<unsigned>(std::stoul(one))};
  unsigned first = 1, last = 12;  // four of each mode
  if (const char* range = std::getenv("BRINDLESYNC_SEEDS")) {
    const std::string text = range;
    const size_t dash = text.find('-');
    if (dash == std::string::npos) {
      last = static_cast<unsigned>(std::stoul(text));
    } else {
      first = static_cast<unsigned>(std::stoul(text.substr(0, dash)));
      last = static_cast<unsigned>(std::stoul(text.substr(dash + 1)));
    }
  }
  std::vector<unsigned> seeds;
  for (unsigned s = first; s <= last; ++s) seeds.push_back(s);
  return seeds;
}

TEST(CliConvergence, ThreeClientProcessesEndWithWhatTheUsersDid) {
  std::vector<unsigned> failing;
  for (unsigned seed : Seeds()) {
    SeedResult result = SeedRun(seed).Run();
    std::cout << result.summary << std::endl;
    if (result.problems.empty()) continue;
    failing.push_back(seed);
    std::string problems;
    for (const std::string& p : result.problems) problems += p + "\n";
    ADD_FAILURE() << "seed " << seed << " (" << Name(ModeOf(seed)) << ServerOf(seed).name
                  << "), rerun it alone with BRINDLESYNC_SEED=" << seed
                  << " (process timing varies: it may take a few reruns)\n"
                  << problems << "rounds:\n"
                  << result.log;
  }
  if (!failing.empty()) {
    std::cout << "failing seeds:";
    for (unsigned s : failing) std::cout << " " << s;
    std::cout << " (rerun one with BRINDLESYNC_SEED=<n>)" << std::endl;
  }
}

}  // namespace
}  // namespace bsync::test
