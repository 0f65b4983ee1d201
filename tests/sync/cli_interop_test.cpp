// Two computers of one user, each running real "brindlesync-cli sync" processes with its own
// profile folder, take one account through a round of creates, edits and deletions on every FTP
// server Debian packages, each started by the test with TLS on a free loopback port: ProFTPD,
// pure-ftpd, vsftpd and pyftpdlib (the scriptable server). One table of servers, one scenario.
//
// After each step A's and B's sync folders, "/files" on the server's disk and the server list
// must show what the step expects; every difference is reported with the server's name, and a
// failing case prints every run's status lines and the server's logs.
//
// pure-ftpd and vsftpd are unpacked by scripts/deps (they conflict with ProFTPD in apt); a server
// that cannot run here is skipped with the reason, except in CI (CI=true), which must run all four.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "inventory/list_entry.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "remote/proftpd_server.h"
#include "remote/pureftpd_server.h"
#include "remote/scripted_server.h"
#include "remote/vsftpd_server.h"
#include "support/temp_dir.h"
#include "sync/cli_process.h"
#include "sync/owned_model.h"
#include "sync/sync_harness.h"

namespace bsync::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A server of the table while it runs: where it listens, its home folder on disk, its logs.
class RunningServer {
 public:
  virtual ~RunningServer() = default;
  virtual std::string Port() const = 0;
  virtual fs::path Home() const = 0;
  virtual std::string Logs() const = 0;
};

template <class Server>
class Running final : public RunningServer {
 public:
  template <class... Args>
  explicit Running(Args&&... args) : server_(std::forward<Args>(args)...) {}
  std::string Port() const override { return server_.Port(); }
  fs::path Home() const override { return server_.Home(); }
  std::string Logs() const override { return server_.Logs(); }

 private:
  Server server_;
};

template <class Server, auto... args>
std::unique_ptr<RunningServer> Start() {
  return std::make_unique<Running<Server>>(args...);
}

std::string ProftpdUnavailable() {
  return ProftpdServer::Available() ? "" : "ProFTPD needs root, proftpd and systemd-socket-activate";
}
std::string AlwaysAvailable() { return ""; }

struct ServerKind {
  const char* name;
  std::string (*unavailable)();  // why it cannot run here; empty when it can
  std::unique_ptr<RunningServer> (*start)();
  // Stores the client's Windows-1252 names byte for byte. One that reads paths as UTF-8 would
  // merge names that differ only in an accented letter, so the client leaves every non-ASCII
  // name out there.
  bool keepsWindows1252Names;
};
void PrintTo(const ServerKind& kind, std::ostream* out) { *out << kind.name; }

const ServerKind kServers[] = {
    {"ProFTPD", ProftpdUnavailable, Start<ProftpdServer>, true},
    {"pure-ftpd", PureFtpdServer::Unavailable, Start<PureFtpdServer>, true},
    {"vsftpd", VsftpdServer::Unavailable, Start<VsftpdServer>, true},
    {"pyftpdlib", AlwaysAvailable, Start<ScriptedServer, true>, false},  // with TLS
};

// A tree of files and folders: path ("/" separated, UTF-8) -> content, or kDirMark.
using Tree = std::map<std::string, std::string>;

// Every file and folder below root with its content; names on disk converted from
// Windows-1252 when cp1252 is set (the server's disk of a server that keeps the client's bytes).
Tree ReadTree(const fs::path& root, bool cp1252 = false) {
  Tree tree;
  std::error_code ec;
  if (!fs::exists(root, ec)) return tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).generic_string();
    if (cp1252) rel = Cp1252ToUtf8(rel);
    tree[rel] = e.is_directory() ? std::string(kDirMark) : ReadFile(e.path());
  }
  return tree;
}

// A content of its own for each version of a path: a first line that names both, then
// pseudo-random bytes up to size.
std::string Content(const std::string& path, int version, size_t size) {
  std::string text = path + " v" + std::to_string(version) + "\n";
  std::mt19937 random(static_cast<unsigned>(std::hash<std::string>{}(text)));
  while (text.size() < size) text += static_cast<char>(random());
  return text;
}

bool IsAscii(const std::string& text) {
  for (unsigned char ch : text)
    if (ch >= 0x80) return false;
  return true;
}

bool EndsInBlankOrDot(const std::string& path) {
  for (size_t start = 0;;) {
    const size_t end = path.find('/', start);
    const std::string name = path.substr(start, end - start);
    if (!name.empty() && (name.back() == ' ' || name.back() == '.')) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// Appends chunks of 16 KiB to a file every few milliseconds on a thread of its own, from its
// construction to its end.
class Appender {
 public:
  explicit Appender(fs::path file)
      : thread_([this, file = std::move(file)] {
          for (int chunk = 0; !stop_; ++chunk) {
            std::ofstream(file, std::ios::binary | std::ios::app)
                << Content("chunk " + std::to_string(chunk), 1, 16 << 10);
            std::this_thread::sleep_for(2ms);
          }
        }) {}
  ~Appender() {
    stop_ = true;
    thread_.join();
  }
  Appender(const Appender&) = delete;
  Appender& operator=(const Appender&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct CliRun {
  std::string client, step, outcome;  // outcome: "exit N", "killed" or "signal N"
  std::vector<std::string> lines, errors;  // stdout (the status lines), stderr
};

class InteropRound : public ::testing::TestWithParam<ServerKind> {
 protected:
  void SetUp() override {
    const ServerKind& kind = GetParam();
    const std::string why = kind.unavailable();
    if (!why.empty()) {
      const char* ci = std::getenv("CI");
      if (ci && std::string(ci) == "true") FAIL() << kind.name << " cannot run here: " << why;
      GTEST_SKIP() << kind.name << " cannot run here: " << why;
    }
    server_ = kind.start();
    // A client of this version used the account already: no wait for the first-time marker.
    WriteFile(server_->Home() / "version.sync", "55\r\n");
  }

  void TearDown() override {
    if (!HasFailure() || !server_) return;
    std::cout << "=== runs on " << GetParam().name << "\n";
    for (const CliRun& run : runs_) {
      std::cout << "--- " << run.step << ", " << run.client << ": " << run.outcome << "\n";
      for (const auto& line : run.lines) std::cout << "  " << line << "\n";
      for (const auto& line : run.errors) std::cout << "  stderr: " << line << "\n";
    }
    // The logs' ends: what the last runs did, without the whole transfer history.
    constexpr size_t kTail = 60000;
    std::string logs = server_->Logs();
    if (logs.size() > kTail) logs = "(...)\n" + logs.substr(logs.size() - kTail);
    std::cout << "=== logs of " << GetParam().name << "\n" << logs << std::endl;
  }

  const char* Name() const { return GetParam().name; }
  fs::path Folder(char client) const {
    return (client == 'A' ? profileA_ : profileB_).path() / "brindlesync";
  }

  // One "brindlesync-cli sync" of the client, to its end; it must exit 0.
  const CliRun& Sync(char client, const std::string& step) {
    const TempDir& profile = client == 'A' ? profileA_ : profileB_;
    const fs::path err = logs_ / ("run" + std::to_string(runs_.size() + 1) + ".err");
    CliProcess process(fs::path(BRINDLESYNC_BIN_DIR) / "brindlesync-cli",
                       {"sync", "--host", "127.0.0.1", "--port", server_->Port(), "--user",
                        "tester"},
                       profile.path(), "secret", err);
    // A run takes seconds; one that lasts a minute and a half hangs.
    const auto limit = std::chrono::steady_clock::now() + 90s;
    while (!process.Ended()) {
      pollfd p{process.Fd(), POLLIN, 0};
      ::poll(&p, 1, 100);
      process.Read();
      if (std::chrono::steady_clock::now() > limit) process.Kill();
    }
    CliRun run{std::string(1, client), step, process.Outcome(), {}, {}};
    for (const StatusLine& line : process.Lines()) run.lines.push_back(line.text);
    std::ifstream in(err);
    for (std::string line; std::getline(in, line);) run.errors.push_back(line);
    EXPECT_EQ(run.outcome, "exit 0")
        << "[" << Name() << "] " << step << ": " << client << "'s run ended with " << run.outcome
        << (run.lines.empty() ? std::string() : ", last status \"" + run.lines.back() + "\"")
        << (run.errors.empty() ? std::string() : ", stderr \"" + run.errors.back() + "\"");
    runs_.push_back(std::move(run));
    return runs_.back();
  }

  // Whether the server can hold the path under the name A gives it.
  bool Storable(const std::string& path) const {
    return !EndsInBlankOrDot(path) && (GetParam().keepsWindows1252Names || IsAscii(path));
  }

  // A's folder, B's folder, "/files" and the server list against the model (what A's folder
  // holds); B, "/files" and the list hold the model's storable paths.
  void Compare(const std::string& step) const {
    Tree storable;
    for (const auto& [path, value] : model_)
      if (Storable(path)) storable[path] = value;
    std::string differences;
    AddDifferences(differences, "A's folder", ReadTree(Folder('A')), model_);
    AddDifferences(differences, "B's folder", ReadTree(Folder('B')), storable);
    AddDifferences(differences, "\"/files\"", ServerFiles(), storable);
    AddDifferences(differences, "the server list", ServerList(), AsListed(storable), false);
    EXPECT_TRUE(differences.empty()) << "[" << Name() << "] after " << step << ":" << differences;
  }
  // After a run whose outcome the test cannot know: the server list describes "/files".
  void CompareListWithFiles(const std::string& step) const {
    std::string differences;
    AddDifferences(differences, "the server list", ServerList(), AsListed(ServerFiles()), false);
    EXPECT_TRUE(differences.empty()) << "[" << Name() << "] after " << step << ":" << differences;
  }
  // One line per path where have and want differ; contents are shown as
  // "<first line> [size hash]".
  static void AddDifferences(std::string& out, const std::string& place, const Tree& have,
                             const Tree& want, bool contents = true) {
    const auto shown = [&](const std::string& value) {
      return contents && value != kDirMark ? Digest(value) : value;
    };
    std::set<std::string> paths;
    for (const auto& [path, value] : have) paths.insert(path);
    for (const auto& [path, value] : want) paths.insert(path);
    for (const std::string& path : paths) {
      const auto h = have.find(path), w = want.find(path);
      if (h != have.end() && w != want.end() && h->second == w->second) continue;
      out += "\n  " + place + ": \"" + path + "\": " +
             (h == have.end() ? "missing" : shown(h->second)) + ", expected " +
             (w == want.end() ? "none" : shown(w->second));
    }
  }

  Tree ServerFiles() const {
    return ReadTree(server_->Home() / "files", GetParam().keepsWindows1252Names);
  }

  // What a server list of the tree would say of each path: "<dir>", or the file's size as list
  // entries write it.
  static Tree AsListed(const Tree& tree) {
    Tree listed;
    for (const auto& [path, value] : tree)
      listed[path] = value == kDirMark ? value : "size " + SizeToMbText(value.size());
    return listed;
  }
  // What the server list says.
  Tree ServerList() const {
    const fs::path list = server_->Home() / "f.dflsync";
    if (!fs::exists(list)) return {{"(the server list)", "missing"}};
    TXArray dirs, files;
    ReadServerArchive(list, dirs, files);
    const auto path = [](std::string_view entry) {
      std::string text = Cp1252ToUtf8(entry);
      for (char& ch : text)
        if (ch == '\\') ch = '/';
      if (!text.empty() && text.back() == '/') text.pop_back();
      return text;
    };
    Tree listed;
    for (const auto& d : dirs) listed[path(d)] = kDirMark;
    for (const auto& f : files) listed[path(EntryPath(f))] = "size " + SplitFileEntry(f).size;
    return listed;
  }

  // A's run says that it left the path out: a line of its output names it, other than a
  // line that shows an upload, download or deletion of it.
  void ExpectLeftOutSaid(const CliRun& run, const std::string& path) const {
    const auto action = [](const std::string& line) {
      for (const char* prefix : {"upload -> ", "download -> ", "delete on space -> "})
        if (line.rfind(prefix, 0) == 0) return true;
      return false;
    };
    for (const auto* lines : {&run.lines, &run.errors})
      for (const std::string& line : *lines)
        if (line.find(path) != std::string::npos && !action(line)) return;
    ADD_FAILURE() << "[" << Name() << "] " << run.step << ": A's run does not say that it left \""
                  << path << "\" out (no line of its stdout or stderr names it)";
  }

  void Write(const std::string& path, const std::string& content) {
    WriteFile(Folder('A') / path, content);
    model_[path] = content;
    for (fs::path p = fs::path(path).parent_path(); !p.empty(); p = p.parent_path())
      model_[p.generic_string()] = kDirMark;
  }
  void Remove(char client, const std::string& path) {
    fs::remove_all(Folder(client) / path);
    for (auto it = model_.begin(); it != model_.end();)
      it = IsAtOrBelow(it->first, path) ? model_.erase(it) : std::next(it);
  }

  std::unique_ptr<RunningServer> server_;
  TempDir profileA_, profileB_, logs_;
  Tree model_;  // what A's folder holds
  std::deque<CliRun> runs_;  // a run's record stays where it is while more are added
};

TEST_P(InteropRound, TwoClientsCreateEditGrowAndDelete) {
  // 1. Plain files in nested folders, a 1 MB file, two names that differ only in an accented
  //    letter (of one length, so that a size check cannot tell one's content from the other's),
  //    and names that end in a blank or a dot (the other clients' systems cannot hold those).
  std::string step = "step 1 (create)";
  const std::vector<std::pair<std::string, size_t>> created = {
      {"top.txt", 120},
      {"docs/readme.txt", 300},
      {"docs/2024/summary.txt", 900},
      {"docs/2024/q1/report.txt", 2500},
      {"media/big.bin", 1 << 20},
      {"café.txt", 40},
      {"cafè.txt", 40},
      {"trailing space.txt ", 60},
      {"dot.txt.", 70},
  };
  for (const auto& [path, size] : created) Write(path, Content(path, 1, size));
  const CliRun& created1 = Sync('A', step);
  for (const auto& [path, size] : created)
    if (!Storable(path)) ExpectLeftOutSaid(created1, path);
  Sync('B', step);
  Compare(step);

  // 2. A rewrites a file with another length and dates it back to exactly the time it had, as
  //    an edit within the same second as A's last scan looks.
  step = "step 2 (an edit of another size within the same second)";
  const fs::path edited = Folder('A') / "docs/readme.txt";
  const auto time = fs::last_write_time(edited);
  Write("docs/readme.txt", Content("docs/readme.txt", 2, 444));
  fs::last_write_time(edited, time);
  Sync('A', step);
  Sync('B', step);
  Compare(step);

  // 3. A file that grows while A's run uploads it: appends for the whole run, then A's next run
  //    carries the final content, and B, once it has that, has nothing more to fetch.
  step = "step 3 (a growing file)";
  Write("grow.bin", Content("grow.bin", 1, 4 << 20));
  {
    Appender appender(Folder('A') / "grow.bin");
    Sync('A', step + ", appending");
  }
  // Whichever length the upload caught, the list must describe what "/files" holds.
  CompareListWithFiles(step + ", appending");
  model_["grow.bin"] = ReadFile(Folder('A') / "grow.bin");
  Sync('A', step);
  Sync('B', step);
  Compare(step);
  const CliRun& again = Sync('B', step + ", B again");
  for (const std::string& line : again.lines)
    EXPECT_NE(line, "download -> grow.bin")
        << "[" << Name() << "] " << step << ": B fetched the file again although it has A's "
        << "final content";

  // 4. Deletions both ways: A deletes a file and a folder with files in it, B another file.
  step = "step 4 (deletions both ways)";
  Remove('A', "docs/readme.txt");
  Remove('A', "docs/2024");
  Remove('B', "top.txt");
  for (int pass = 1; pass <= 2; ++pass) {
    Sync('A', step);
    Sync('B', step);
  }
  Compare(step);
}

INSTANTIATE_TEST_SUITE_P(EveryServer, InteropRound, ::testing::ValuesIn(kServers),
                         [](const ::testing::TestParamInfo<ServerKind>& info) {
                           std::string id = info.param.name;
                           for (char& ch : id)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return id;
                         });

}  // namespace
}  // namespace bsync::test
