// The server lock and the shared server list under faults: each scenario is one way in which a
// client could roll the list back, publish while another holds the lock, or publish entries
// for files the server does not hold. Locks are aged by setting file times, never by waiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "inventory/list_entry.h"
#include "remote/scripted_server.h"
#include "sync/server_lock.h"
#include "sync/sync_harness.h"
#include "sync/two_clients.h"

namespace bsync::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char kNoSpace[] = "ERROR: syncdata need too much space -> stop sync process";

class SyncLock : public TwoClients {
 protected:
  // The list's entry for a path, or "" when it has none.
  std::string ServerEntry(const std::string& path) const {
    for (const auto& e : ServerFiles())
      if (EntryPath(e) == path) return e;
    return {};
  }
  bool Listed(const std::string& path) const { return !ServerEntry(path).empty(); }

  void SetAge(const std::string& rel, std::chrono::seconds age) {
    fs::last_write_time(OnServer(rel), fs::file_time_type::clock::now() - age);
  }
  // How old the file's time is, in seconds (negative: in the future).
  double AgeOf(const std::string& rel) const {
    const std::chrono::duration<double> age =
        fs::file_time_type::clock::now() - fs::last_write_time(OnServer(rel));
    return age.count();
  }

  // The lock left taken two minutes ago, and at list the list another client may publish
  // meanwhile: the server's with one entry more, whose file is already in "/files".
  void AbandonTheLockBesideAListToPublish(const fs::path& list) {
    TXArray dirs, files;
    ReadServerArchive(OnServer("f.dflsync"), dirs, files);
    files.push_back("p.txt;01.06.2024 12:00:10;01.06.2024 12:00:10;0,00000095367431;");
    WriteListArchive(list, dirs, files);
    WriteFile(OnServer("files/p.txt"), "p");
    fs::rename(OnServer("f.dflsync"), OnServer("f.dflsyncback"));
    SetAge("f.dflsyncback", 120s);
  }

  // a and b both hold f.txt (v1, time 10) and agree with the server.
  void StartShared() {
    a.Write("f.txt", "v1", 10);
    ExpectFinished(a);
    ExpectFinished(b);
    ASSERT_EQ(b.Read("f.txt"), "v1");
  }
};

// Runs c on a thread; stops it when it has not ended after the limit (the old behaviour: an
// endless wait), so that a test fails instead of hanging.
RunResult SyncWithLimit(SyncClient& c, std::chrono::seconds limit) {
  std::atomic<tsync*> run{nullptr};
  auto done = std::async(std::launch::async,
                         [&] { return c.Sync([&](const std::string&, tsync& r) { run = &r; }); });
  if (done.wait_for(limit) == std::future_status::timeout) {
    if (tsync* r = run.load()) r->Stop();
    ADD_FAILURE() << "the run did not end by itself";
  }
  return done.get();
}

// 1. A failed download of a list that exists is a transfer error: the old token must not be
// put back over it, however old it looks.
TEST_F(SyncLock, AFailedListDownloadNeverPutsTheOldTokenBack) {
  for (const char* reply : {"425 Can't open data connection.", "426 Transfer aborted.",
                            "451 Local error in processing."}) {
    SCOPED_TRACE(reply);
    a.Write(std::string("new-") + reply[0] + reply[1] + reply[2] + ".txt", reply, 20);
    ExpectFinished(a);
    // The token every release leaves behind, as a minute after any run.
    ASSERT_TRUE(fs::exists(OnServer("f.dflsyncback")));
    SetAge("f.dflsyncback", 120s);
    const std::string list = ReadFile(OnServer("f.dflsync"));
    server.SetRules(
        std::string(R"({"rules": [{"cmd": "RETR", "arg": "/f.dflsync", "action": "reply",
                                  "reply": ")") +
        reply + R"(", "times": 1}]})");
    ExpectFinished(b);
    server.SetRules("{}");
    EXPECT_EQ(a.Tree(), b.Tree());
    ExpectFinished(a);
    EXPECT_EQ(a.Tree(), b.Tree());
    for (const auto& [path, content] : a.Tree())
      if (content != "<dir>") {
        EXPECT_TRUE(Listed(path)) << path;
      }
  }
}

// 2. A holder that works longer than a minute keeps its lock: the keeper refreshes the token,
// and a waiting client neither recovers it nor publishes before the holder.
TEST_F(SyncLock, ALongRunningHolderKeepsTheLockAlive) {
  StartShared();
  a.Options().lock.keepAliveMs = 50;
  b.Options().pauseMs = 10;
  b.Write("from-b.txt", "b", 30);
  a.Write("from-a.txt", "a", 40);
  std::future<RunResult> waiting;
  int seen = 0;
  ExpectFinished(a, [&](const std::string& status, tsync&) {
    // The second time is under the lock: pretend the holder has worked there for two minutes.
    if (status != "start afterload procedures" || ++seen != 2) return;
    SetAge("f.dflsyncback", 120s);
    for (int i = 0; i < 100 && AgeOf("f.dflsyncback") > 10; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_LT(AgeOf("f.dflsyncback"), 10) << "the token was not refreshed";
    waiting = std::async(std::launch::async, [&] { return b.Sync(); });
    std::this_thread::sleep_for(500ms);  // b waits through many cycles meanwhile
    EXPECT_FALSE(fs::exists(OnServer("f.dflsync"))) << "the live lock was recovered";
  });
  const RunResult rb = waiting.get();
  ASSERT_EQ(rb.outcome, RunOutcome::Finished) << rb.message;
  ExpectFinished(a);
  EXPECT_EQ(a.Tree(), b.Tree());
  EXPECT_TRUE(Listed("from-a.txt"));
  EXPECT_TRUE(Listed("from-b.txt"));
}

// 2. A lock taken in a later attempt (the token had been recovered and kept its old time) is
// stamped, so that nobody takes it for abandoned at once.
TEST_F(SyncLock, ALockTakenInALaterAttemptIsStamped) {
  StartShared();
  a.Options().lock.keepAliveMs = 60000;  // no beat: the take's own stamp is what is seen
  a.Write("n.txt", "n", 20);
  server.SetRules(R"({"rules": [{"cmd": "RNFR", "arg": "/f.dflsync", "action": "reply",
                                  "reply": "550 busy", "times": 1}]})");
  bool aged = false;
  int seen = 0;
  ExpectFinished(a, [&](const std::string& status, tsync&) {
    if (status == kWaitMessage && !aged) {
      SetAge("f.dflsync", 120s);  // a recovered token keeps the time of the abandoned lock
      aged = true;
    }
    if (status == "start afterload procedures" && ++seen == 2) {
      EXPECT_LT(AgeOf("f.dflsyncback"), 10) << "the token kept its old time";
    }
  });
  EXPECT_TRUE(aged);
}

// 2. Without the server's time the token would be dated 1986, which every client takes for an
// abandoned lock: the run ends before it takes the lock. A run that uploads reads the clock from
// its last staged upload, and through the probe file when the server shows no time for it; a run
// that only deletes reads it through the probe file.
TEST_F(SyncLock, AFailedServerTimeProbeEndsTheRunBeforeTheLock) {
  StartShared();
  for (const bool uploads : {false, true}) {
    SCOPED_TRACE(uploads);
    if (uploads)
      b.Write("n.txt", "n", 20);
    else
      b.Remove("f.txt");
    const std::string list = ReadFile(OnServer("f.dflsync"));
    server.SetRules(R"({"rules": [{"cmd": "STOR", "arg": "tc.", "action": "reply",
                                    "reply": "553 not allowed"},
                                   {"cmd": "MDTM", "arg": "/tmp/", "action": "reply",
                                    "reply": "550 no time"}]})");
    server.ClearTranscript();
    const RunResult r = b.Sync();
    EXPECT_EQ(r.outcome, RunOutcome::Aborted);
    EXPECT_EQ(r.message, kNoServerTime);
    EXPECT_EQ(ReadFile(OnServer("f.dflsync")), list);
    int probes = 0;
    for (const std::string& line : server.Transcript()) {
      probes += line.rfind("STOR /tc.", 0) == 0 ? 1 : 0;
      EXPECT_EQ(line.find("RNFR /f.dflsync"), std::string::npos) << line;
      EXPECT_EQ(line.find("MFMT 1986"), std::string::npos) << line;
    }
    EXPECT_EQ(probes, 1);
  }
  server.SetRules("{}");
  ExpectFinished(b);
  EXPECT_TRUE(Listed("n.txt"));
  EXPECT_FALSE(Listed("f.txt"));
}

// 2. A holder whose lock was taken over (the token carries another stamp) publishes nothing,
// keeps its last lists, and loses nothing: its next run starts from the server's list.
TEST_F(SyncLock, AHolderThatLostItsLockPublishesNothing) {
  StartShared();
  a.Options().lock.keepAliveMs = 60000;
  a.Write("mine.txt", "m", 20);
  const std::string lastLists = ReadFile(a.SettingsDir() / "o.dflsync");
  int seen = 0;
  const RunResult r = a.Sync([&](const std::string& status, tsync&) {
    // Another client recovered the lock and took it: the token carries its stamp now.
    if (status == "start afterload procedures" && ++seen == 2) SetAge("f.dflsyncback", 30s);
  });
  EXPECT_EQ(r.outcome, RunOutcome::Aborted);
  EXPECT_EQ(r.message, kLockLost);
  EXPECT_EQ(a.Observer().Statuses().back(), kLockLost);
  EXPECT_FALSE(fs::exists(OnServer("f.dflsync")));  // the other holder's lock stays
  EXPECT_EQ(ReadFile(a.SettingsDir() / "o.dflsync"), lastLists);

  fs::rename(OnServer("f.dflsyncback"), OnServer("f.dflsync"));  // the other client releases
  ExpectFinished(a);
  EXPECT_TRUE(Listed("mine.txt"));
  EXPECT_TRUE(Listed("f.txt"));
  ExpectFinished(b);
  EXPECT_EQ(b.Read("mine.txt"), "m");
}

// 2. A waiting client never takes over a working holder's lock, on servers that stamp in UTC,
// that take no "MFMT" (the token is stored again), and that show "MDTM" in their local time
// while "MFMT" takes UTC. The list was released minutes ago, so the token the take renames
// carries an old time.
TEST_F(SyncLock, AWaitingClientNeverTakesOverAWorkingHoldersLockOnAnyServer) {
  const struct {
    const char* name;
    const char* rules;
  } servers[] = {
      {"stamps in UTC", "{}"},
      {"no MFMT", R"({"no_mfmt": true})"},
      {"MDTM five hours behind UTC", R"({"mdtm_offset": -18000})"},
      {"MDTM two hours ahead of UTC", R"({"mdtm_offset": 7200})"},
  };
  b.Options().pauseMs = 10;
  b.Options().lock.staleConfirmMs = 3000;
  int round = 0;
  for (const auto& server_ : servers) {
    SCOPED_TRACE(server_.name);
    server.SetRules(server_.rules);
    a.Write("a" + std::to_string(round) + ".txt", "a", 20 + round);
    ExpectFinished(a);
    ExpectFinished(b);
    SetAge("f.dflsync", 300s);
    const std::string fromA = "from-a" + std::to_string(round) + ".txt";
    const std::string fromB = "from-b" + std::to_string(round) + ".txt";
    a.Write(fromA, "a", 40 + round);
    b.Write(fromB, "b", 50 + round);
    std::future<RunResult> waiting;
    int seen = 0;
    ExpectFinished(a, [&](const std::string& status, tsync&) {
      if (status != "start afterload procedures" || ++seen != 2) return;  // under the lock
      waiting = std::async(std::launch::async, [&] { return b.Sync(); });
      std::this_thread::sleep_for(1500ms);  // b waits through many cycles meanwhile
      EXPECT_FALSE(fs::exists(OnServer("f.dflsync"))) << "the live lock was recovered";
      EXPECT_LT(AgeOf("f.dflsyncback"), 10) << "the token does not look young";
    });
    ASSERT_TRUE(waiting.valid());
    const RunResult rb = waiting.get();
    EXPECT_EQ(rb.outcome, RunOutcome::Finished) << rb.message;
    ExpectFinished(a);
    EXPECT_EQ(a.Tree(), b.Tree());
    EXPECT_TRUE(Listed(fromA));
    EXPECT_TRUE(Listed(fromB));
    ++round;
  }
}

// 2. Where no means makes the token young (no "MFMT", and the token cannot be stored again),
// the run does nothing on the account rather than risk a second holder: it gives the lock back
// as it found it and says so.
TEST_F(SyncLock, ALockThatCannotBeKeptYoungIsGivenBackAndNothingIsDone) {
  StartShared();
  SetAge("f.dflsync", 300s);
  const std::string list = ReadFile(OnServer("f.dflsync"));
  b.Write("n.txt", "n", 30);
  server.SetRules(R"({"no_mfmt": true, "rules": [{"cmd": "STOR", "arg": "dflsyncback",
                      "action": "reply", "reply": "553 not allowed"}]})");
  const RunResult r = b.Sync();
  EXPECT_EQ(r.outcome, RunOutcome::Aborted);
  EXPECT_EQ(r.message, kLockNotKept);
  EXPECT_EQ(ReadFile(OnServer("f.dflsync")), list);
  EXPECT_TRUE(fs::exists(OnServer("f.dflsyncback")));
  EXPECT_FALSE(fs::exists(OnServer("files/n.txt")));

  server.SetRules(R"({"no_mfmt": true})");
  ExpectFinished(b);
  ExpectFinished(a);
  EXPECT_EQ(a.Read("n.txt"), "n");
}

// 2. A holder whose transfer sessions fill the server's limit of sessions per user still keeps
// its lock alive: the beats go over one of its own sessions.
TEST_F(SyncLock, TheKeeperKeepsTheLockUnderALimitOfSessionsPerUser) {
  StartShared();
  a.Options().lock.keepAliveMs = 50;
  for (int i = 0; i < 12; ++i) a.Write("n" + std::to_string(i) + ".txt", "n", 20 + i);
  server.SetRules(R"({"max_sessions": 4})");
  int seen = 0;
  ExpectFinished(a, [&](const std::string& status, tsync&) {
    if (status != "start afterload procedures" || ++seen != 2) return;
    SetAge("f.dflsyncback", 120s);  // as if the holder had worked for two minutes
    for (int i = 0; i < 100 && AgeOf("f.dflsyncback") > 10; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_LT(AgeOf("f.dflsyncback"), 10) << "the token was not refreshed";
  });
  EXPECT_TRUE(Listed("n11.txt"));
}

// 2. A beat the server never answers holds up neither the holder's checks and release nor a
// stop: the run ends long before the reply time limit.
TEST_F(SyncLock, AnUnansweredBeatHoldsNothingUp) {
  StartShared();
  a.Write("g.txt", "g", 10);
  ExpectFinished(a);
  a.Options().replyTimeoutMs = 60000;
  a.Options().lock.keepAliveMs = 50;
  a.Remove("g.txt");  // a deletion: the run checks the token before it deletes
  a.Write("n.txt", "n", 20);
  server.SetRules(R"({"rules": [{"cmd": "MFMT", "arg": "/f.dflsyncback", "action": "ignore"}]})");
  int seen = 0;
  const auto started = std::chrono::steady_clock::now();
  ExpectFinished(a, [&](const std::string& status, tsync&) {
    if (status == "start afterload procedures" && ++seen == 2)
      std::this_thread::sleep_for(300ms);  // a beat goes out and hangs
  });
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_TRUE(Listed("n.txt"));
  EXPECT_FALSE(Listed("g.txt"));

  // A stop while a beat hangs ends the run at once too.
  a.Write("m.txt", "m", 30);
  seen = 0;
  const auto stopping = std::chrono::steady_clock::now();
  const RunResult r = a.Sync([&](const std::string& status, tsync& run) {
    if (status != "start afterload procedures" || ++seen != 2) return;
    std::this_thread::sleep_for(300ms);
    run.Stop();
  });
  EXPECT_EQ(r.outcome, RunOutcome::Stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 20s);
}

// 1. A lock recovered from a stopped holder leaves "/f.dflsyncback" in place: a client whose
// run comes right after the recovery does not take the account for a fresh one, and what its
// user deleted stays deleted. On a server without "MFMT" the recovery comes once the waiting
// client has seen the token unchanged for a while.
TEST_F(SyncLock, ARecoveredLockLeavesNoAccountThatLooksFresh) {
  StartShared();
  int round = 0;
  for (const char* rules : {"{}", R"({"no_mfmt": true})"}) {
    SCOPED_TRACE(rules);
    server.SetRules(rules);
    const std::string g = "g" + std::to_string(round) + ".txt";
    const std::string n = "n" + std::to_string(round) + ".txt";
    ++round;
    a.Write(g, "g", 10);
    ExpectFinished(a);
    ExpectFinished(b);
    ASSERT_TRUE(b.Exists(g));
    a.Remove(g);
    a.Write(n, "n", 20);
    int seen = 0;
    const RunResult stopped = a.Sync([&](const std::string& status, tsync& run) {
      if (status == "start afterload procedures" && ++seen == 2) run.Stop();  // holds the lock
    });
    ASSERT_EQ(stopped.outcome, RunOutcome::Stopped);
    ASSERT_FALSE(fs::exists(OnServer("f.dflsync")));
    SetAge("f.dflsyncback", 120s);
    bool ran = false;
    ExpectFinished(b, [&](const std::string& status, tsync&) {
      // b has just recovered the lock and read the list: a runs now.
      if (status != "generating filelists" || ran) return;
      ran = true;
      EXPECT_TRUE(fs::exists(OnServer("f.dflsyncback")));
      ExpectFinished(a);
    });
    ASSERT_TRUE(ran);
    EXPECT_FALSE(Listed(g));
    EXPECT_FALSE(fs::exists(OnServer("files/" + g)));
    ExpectFinished(b);
    ExpectFinished(a);
    EXPECT_FALSE(a.Exists(g));
    EXPECT_FALSE(b.Exists(g));
    EXPECT_EQ(b.Read(n), "n");
    EXPECT_EQ(a.Tree(), b.Tree());
  }
}

// 1. A recovery whose reply was lost is not sent again later: by then another client may have
// published a list, which the old token, renamed back, would replace.
TEST_F(SyncLock, ARecoveryIsNeverSentAgainOverAListPublishedMeanwhile) {
  StartShared();
  // What another client publishes while b's recovery is cut off: the list with one entry more.
  TempDir work;
  AbandonTheLockBesideAListToPublish(work / "published");
  server.SetRules(R"({"rules": [{"cmd": "RNFR", "arg": "/f.dflsyncback", "action": "drop",
                                  "times": 1}]})");
  bool published = false;
  b.Options().onPause = [&](int) {
    if (published || fs::exists(OnServer("f.dflsync"))) return;
    for (const std::string& line : server.Transcript())
      if (line == "RNFR /f.dflsyncback") {
        fs::copy_file(work / "published", OnServer("f.dflsync"));
        published = true;
      }
  };
  ExpectFinished(b);
  EXPECT_TRUE(published);
  EXPECT_TRUE(Listed("p.txt"));
  EXPECT_EQ(b.Read("p.txt"), "p");
}

// 1b. A waiter that has to read the server's clock before it recovers an abandoned token looks at
// the token again: the clock takes round trips (more after a lost connection), in which another
// client may have put the list back and published.
TEST_F(SyncLock, AWaiterLooksAtTheTokenAgainAfterReadingTheClock) {
  StartShared();
  TempDir work;
  AbandonTheLockBesideAListToPublish(work / "published");
  server.SetRules(R"({"rules": [{"cmd": "STOR", "arg": "/tc.", "action": "drop", "times": 1}]})");
  server.ClearTranscript();
  bool published = false;
  b.Options().onPause = [&](int) {
    if (published || fs::exists(OnServer("f.dflsync"))) return;
    for (const std::string& line : server.Transcript())
      if (line.rfind("STOR /tc.", 0) == 0) {
        fs::copy_file(work / "published", OnServer("f.dflsync"));
        published = true;
      }
  };
  ExpectFinished(b);
  EXPECT_TRUE(published);
  EXPECT_TRUE(Listed("p.txt"));
  EXPECT_EQ(b.Read("p.txt"), "p");
}

// 2. A wait that sees no change on the server ends the run with a clear text instead of
// waiting for ever.
TEST_F(SyncLock, AWaitWithoutChangeOnTheServerIsBounded) {
  StartShared();
  b.Options().pauseMs = 5;
  b.Options().lock.waitBoundMs = 300;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* message;
  };
  const Case cases[] = {
      // A token dated an hour ahead by a holder's wrong clock never looks abandoned.
      {"lock never released",
       [&] {
         fs::rename(OnServer("f.dflsync"), OnServer("f.dflsyncback"));
         SetAge("f.dflsyncback", -3600s);
       },
       kLockNotReleased},
      {"list never downloads",
       [&] {
         server.SetRules(R"({"rules": [{"cmd": "RETR", "arg": "/f.dflsync", "action": "reply",
                                         "reply": "425 Can't open data connection."}]})");
       },
       kListNotDownloaded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const RunResult r = SyncWithLimit(b, 20s);
    EXPECT_EQ(r.outcome, RunOutcome::Aborted);
    EXPECT_EQ(r.message, c.message);
    // The next run comes as after an abort.
    server.SetRules("{}");
    if (!fs::exists(OnServer("f.dflsync")))
      fs::rename(OnServer("f.dflsyncback"), OnServer("f.dflsync"));
    ExpectFinished(b);
    EXPECT_EQ(b.Read("f.txt"), "v1");
    EXPECT_TRUE(Listed("f.txt"));
  }
}

// 3. A failed download of the list under the lock ends the run: without the list's content the
// lock cannot be given back as a release does, so it stays taken, with the list unchanged in
// "/f.dflsyncback", until it has aged and another run recovers it. What other clients added
// survives, and no client takes the account for a fresh one.
TEST_F(SyncLock, AFailedListDownloadUnderTheLockLeavesTheLockToBeRecovered) {
  StartShared();
  a.Write("x.txt", "x", 20);
  ExpectFinished(a);
  b.Write("n.txt", "n", 30);
  const std::string list = ReadFile(OnServer("f.dflsync"));
  const std::string lastLists = ReadFile(b.SettingsDir() / "o.dflsync");
  server.SetRules(R"({"rules": [{"cmd": "RETR", "arg": "/f.dflsyncback", "action": "reply",
                                  "reply": "425 Can't open data connection."}]})");
  const RunResult r = b.Sync();
  EXPECT_EQ(r.outcome, RunOutcome::Aborted);
  EXPECT_EQ(r.message, kListNotDownloaded);
  EXPECT_FALSE(fs::exists(OnServer("f.dflsync")));
  EXPECT_EQ(ReadFile(OnServer("f.dflsyncback")), list);
  EXPECT_EQ(ReadFile(b.SettingsDir() / "o.dflsync"), lastLists);

  server.SetRules("{}");
  SetAge("f.dflsyncback", 120s);  // a minute and more passes
  a.Remove("f.txt");
  ExpectFinished(a);  // recovers the lock; its deletion is carried out, not undone
  EXPECT_TRUE(fs::exists(OnServer("f.dflsyncback")));
  EXPECT_FALSE(Listed("f.txt"));
  ExpectFinished(b);
  EXPECT_TRUE(Listed("x.txt"));
  EXPECT_TRUE(Listed("n.txt"));
  EXPECT_FALSE(b.Exists("f.txt"));
  ExpectFinished(a);
  EXPECT_EQ(a.Tree(), b.Tree());
}

// 3. A list that could not be stored is never published, neither the new one nor a stale one
// an interrupted run left under the same name; the lock is given back by publishing the list
// it was taken with, so "/f.dflsyncback" stays, and the last lists stay.
TEST_F(SyncLock, AListThatWasNotStoredIsNeverPublished) {
  StartShared();
  b.Write("n.txt", "n", 30);
  // An interrupted earlier run of b left an empty list under b's name.
  TempDir work;
  WriteListArchive(work / "stale", {}, {});
  fs::copy_file(work / "stale", OnServer("f." + b.LastCuid() + "dflsync"));
  const std::string list = ReadFile(OnServer("f.dflsync"));
  const std::string lastLists = ReadFile(b.SettingsDir() / "o.dflsync");
  // Refused as often as the new list is tried; the give-back's store goes through.
  server.SetRules(R"({"rules": [{"cmd": "STOR", "arg": ")" + b.LastCuid() +
                  R"(dflsync", "action": "reply", "reply": "451 Local error in processing.",
                  "times": 3}]})");
  const RunResult r = b.Sync();
  EXPECT_EQ(r.outcome, RunOutcome::Aborted);
  EXPECT_EQ(r.message, kListNotPublished);
  EXPECT_EQ(ReadFile(OnServer("f.dflsync")), list);
  EXPECT_TRUE(fs::exists(OnServer("f.dflsyncback")));
  EXPECT_EQ(ReadFile(b.SettingsDir() / "o.dflsync"), lastLists);

  server.SetRules("{}");
  a.Remove("f.txt");
  ExpectFinished(a);
  EXPECT_FALSE(Listed("f.txt"));
  ExpectFinished(b);
  ExpectFinished(a);
  EXPECT_EQ(a.Tree(), b.Tree());
  EXPECT_EQ(a.Read("n.txt"), "n");
  EXPECT_FALSE(b.Exists("f.txt"));
}

// 3. A refused upload of a changed file keeps the server's previous entry and file; other
// clients keep theirs. "452" stops the run like "552".
TEST_F(SyncLock, ARefusedUploadKeepsTheServersPreviousEntry) {
  StartShared();
  const std::string before = ServerEntry("f.txt");
  b.Write("f.txt", "v2", 30);
  server.SetRules(R"({"rules": [{"cmd": "STOR", "arg": "f.txt", "action": "reply",
                                  "reply": "550 refused"}]})");
  ExpectFinished(b);
  EXPECT_EQ(ServerEntry("f.txt"), before);
  EXPECT_EQ(ReadFile(OnServer("files/f.txt")), "v1");
  ExpectFinished(a);
  EXPECT_EQ(a.Read("f.txt"), "v1");

  server.SetRules("{}");
  ExpectFinished(b);
  ExpectFinished(a);
  EXPECT_EQ(a.Read("f.txt"), "v2");
}

TEST_F(SyncLock, InsufficientStorageStopsTheRunLikeAFullServer) {
  StartShared();
  const std::string list = ReadFile(OnServer("f.dflsync"));
  for (const char* reply : {"552 Exceeded storage allocation.", "452 Insufficient storage."}) {
    SCOPED_TRACE(reply);
    b.Write("f.txt", reply, 30);
    server.SetRules(std::string(R"({"rules": [{"cmd": "STOR", "arg": "f.txt", "action": "reply",
                                  "reply": ")") +
                    reply + R"("}]})");
    const RunResult r = b.Sync();
    EXPECT_EQ(r.outcome, RunOutcome::Aborted);
    EXPECT_EQ(r.message, kNoSpace);
    EXPECT_EQ(ReadFile(OnServer("f.dflsync")), list);
  }
}

// The quota the server reports, asked with the staging folder, stops a run whose uploads do not
// fit before anything goes up.
TEST_F(SyncLock, AQuotaTooSmallForTheUploadsStopsTheRunBeforeTheFirstUpload) {
  StartShared();
  const std::string list = ReadFile(OnServer("f.dflsync"));
  b.Write("n.txt", "n", 30);
  server.SetRules(R"({"quota":["211-quota","   Uploaded Mb: 190.00/200.00","211 end"]})");
  server.ClearTranscript();
  const RunResult r = b.Sync();
  EXPECT_EQ(r.outcome, RunOutcome::Aborted);
  EXPECT_EQ(r.message, kNoSpace);
  EXPECT_EQ(ReadFile(OnServer("f.dflsync")), list);
  const auto t = server.Transcript();
  EXPECT_EQ(std::count(t.begin(), t.end(), "site quota"), 1);
  for (const std::string& line : t) EXPECT_NE(line.rfind("STOR /tmp/", 0), 0u) << line;
  server.SetRules("{}");
  ExpectFinished(b);
  EXPECT_TRUE(Listed("n.txt"));
}

// 3. An entry is published only for a file whose rename into "/files" succeeded; otherwise the
// server's previous entry stays.
TEST_F(SyncLock, AFailedMoveIntoFilesPublishesNoEntry) {
  StartShared();
  const std::string before = ServerEntry("f.txt");
  b.Write("f.txt", "v2", 30);
  b.Write("n.txt", "n", 30);
  server.SetRules(R"({"rules": [{"cmd": "RNFR", "arg": "/tmp/", "action": "reply",
                                  "reply": "550 refused"}]})");
  ExpectFinished(b);
  EXPECT_EQ(ServerEntry("f.txt"), before);
  EXPECT_FALSE(Listed("n.txt"));
  ExpectFinished(a);
  EXPECT_EQ(a.Read("f.txt"), "v1");
  EXPECT_FALSE(a.Exists("n.txt"));

  server.SetRules("{}");
  ExpectFinished(b);
  ExpectFinished(a);
  EXPECT_EQ(a.Read("f.txt"), "v2");
  EXPECT_EQ(a.Read("n.txt"), "n");
}

// 3. The list says what "/files" holds also when the server refuses a folder or a deletion
// under the lock; the next run finishes the job.
TEST_F(SyncLock, WhatTheServerRefusesUnderTheLockIsListedAsTheServerHasIt) {
  StartShared();
  // A folder the server does not make: neither it nor the file in it is listed.
  b.Write("new/n.txt", "n", 30);
  server.SetRules(R"({"rules": [{"cmd": "MKD", "arg": "/files/new", "action": "reply",
                                  "reply": "553 not allowed"}]})");
  ExpectFinished(b);
  EXPECT_FALSE(fs::exists(OnServer("files/new")));
  EXPECT_FALSE(Listed("new\\n.txt"));
  // A deletion the server refuses: the file stays listed, and the other client keeps it.
  b.Remove("f.txt");
  server.SetRules(R"({"rules": [{"cmd": "DELE", "arg": "/files/f.txt", "action": "reply",
                                  "reply": "450 busy"}]})");
  ExpectFinished(b);
  EXPECT_TRUE(fs::exists(OnServer("files/f.txt")));
  EXPECT_TRUE(Listed("f.txt"));
  ExpectFinished(a);
  EXPECT_EQ(a.Read("f.txt"), "v1");

  server.SetRules("{}");
  ExpectFinished(b);
  ExpectFinished(a);
  EXPECT_FALSE(Listed("f.txt"));
  EXPECT_FALSE(a.Exists("f.txt"));
  EXPECT_EQ(a.Read("new/n.txt"), "n");
  EXPECT_EQ(a.Tree(), b.Tree());
}

// 4. A client that deleted a folder gets a newer file of it back, with the folder, once; it
// does not fetch it again on every run.
TEST_F(SyncLock, AFileAddedToAFolderDeletedElsewhereArrivesOnce) {
  a.Write("d/x.txt", "x", 10);
  ExpectFinished(a);
  ExpectFinished(b);
  a.Remove("d");
  b.Write("d/new.txt", "new", 20);
  ExpectFinished(b);
  ExpectFinished(a);
  EXPECT_EQ(a.Read("d/new.txt"), "new");
  server.ClearTranscript();
  ExpectFinished(a);
  for (const std::string& line : server.Transcript())
    EXPECT_EQ(line.find("RETR /files/"), std::string::npos) << line;
  ExpectFinished(b);
  EXPECT_EQ(a.Tree(), b.Tree());
  EXPECT_FALSE(b.Exists("d/x.txt"));
}

// 4. A run that overlaps another client's deleting run does not bring the deleted file back,
// whether the deletion is published before its upload pass reads the list or after.
TEST_F(SyncLock, AnOverlappingRunDoesNotUndoADeletion) {
  for (const char* when : {"delete local files and dirs", "housekeeping"}) {
    SCOPED_TRACE(when);
    a.Write("x.txt", "x", 10);
    a.Write("keep.txt", "k", 10);
    ExpectFinished(a);
    ExpectFinished(b);
    ASSERT_TRUE(b.Exists("x.txt"));
    a.Remove("x.txt");
    // Only a run with something of its own to publish gets to its staging folder.
    if (std::string(when) == "housekeeping") b.Write(std::string("b-") + when, "b", 20);
    bool ran = false;
    ExpectFinished(b, [&](const std::string& status, tsync&) {
      if (status != when || ran) return;
      ran = true;
      ExpectFinished(a);  // a publishes its deletion while b is between passes
    });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(Listed("x.txt"));
    EXPECT_FALSE(fs::exists(OnServer("files/x.txt")));
    ExpectFinished(b);
    ExpectFinished(a);
    EXPECT_FALSE(b.Exists("x.txt"));
    EXPECT_FALSE(a.Exists("x.txt"));
    EXPECT_EQ(a.Tree(), b.Tree());
  }
}

// 2. The round trips saved around the lock keep what the lock needs: the take's own stamp
// stands unless the token shows another time after the rename.
TEST_F(SyncLock, TheTakeStampsTheTokenAgainOnlyWhenItShowsAnotherTime) {
  StartShared();
  b.Options().lock.keepAliveMs = 60000;  // no beat: every "MFMT" of the token is the take's
  for (const bool foreign : {false, true}) {
    SCOPED_TRACE(foreign);
    const std::string name = foreign ? "n1.txt" : "n0.txt";
    b.Write(name, "n", 20);
    // The run's first look at the token is the take's, after the rename (a run that finds the
    // list it read before checks no layout): another client's "MFMT" came between this run's
    // stamp and its rename.
    server.SetRules(foreign ? R"({"rules": [{"cmd": "MDTM", "arg": "/f.dflsyncback",
                                  "action": "reply", "reply": "213 20000101000000",
                                  "times": 1}]})"
                            : "{}");
    server.ClearTranscript();
    ExpectFinished(b);
    int stamps = 0;
    for (const std::string& line : server.Transcript())
      if (line.rfind("MFMT ", 0) == 0 && line.find("/f.dflsyncback") != std::string::npos)
        ++stamps;
    EXPECT_EQ(stamps, foreign ? 1 : 0);
    EXPECT_TRUE(Listed(name));
  }
}

// 2. A first sync that takes the lock in both its upload passes (a file saved during the first
// one) reads the server's clock once; the quota is asked in each pass unless the server does not
// know the question.
TEST_F(SyncLock, AFirstSyncReadsTheServerClockOnce) {
  for (const bool quota : {false, true}) {
    SCOPED_TRACE(quota);
    SyncClient& c = quota ? b : a;
    c.Write(quota ? "q1.txt" : "q0.txt", "q", 10);
    server.SetRules(quota ? R"({"quota":["211-quota","   Uploaded Mb: 1.00/200.00","211 end"]})"
                          : "{}");
    server.ClearTranscript();
    bool saved = false;
    ExpectFinished(c, [&](const std::string& status, tsync&) {
      if (status != "housekeeping" || saved) return;
      saved = true;
      c.Write(quota ? "late1.txt" : "late0.txt", "l", 20);
    });
    // The clock is read from a staged upload ("MFMT" of a file in the staging folder) or through
    // the probe file.
    int readings = 0, quotas = 0;
    for (const std::string& line : server.Transcript()) {
      if (line.rfind("STOR /tc.", 0) == 0) ++readings;
      if (line.rfind("MFMT ", 0) == 0 && line.find(" /tmp/") != std::string::npos) ++readings;
      if (line == "site quota") ++quotas;
    }
    EXPECT_EQ(readings, 1);
    EXPECT_EQ(quotas, quota ? 2 : 1);
  }
}

// 3. A staging folder the server has just made is not listed; one an earlier run left behind
// is cleared first. Either way it is gone once the run has ended.
TEST_F(SyncLock, AStagingFolderIsListedOnlyWhenAnEarlierRunLeftIt) {
  StartShared();
  const std::string stage = "tmp/" + b.LastCuid();
  for (const bool left : {false, true}) {
    SCOPED_TRACE(left);
    if (left) WriteFile(OnServer(stage + "/old/junk.bin"), "j");
    b.Write(left ? "b1.txt" : "b0.txt", "b", 20);  // a run that publishes stages
    server.ClearTranscript();
    ExpectFinished(b);
    int lists = 0;
    for (const std::string& line : server.Transcript())
      if (line.rfind("LIST /" + stage, 0) == 0) ++lists;
    EXPECT_EQ(lists, left ? 2 : 0);  // the folder and its subfolder
    EXPECT_FALSE(fs::exists(OnServer(stage)));
  }
}

}  // namespace
}  // namespace bsync::test
