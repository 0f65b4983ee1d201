// Two clients of one account, each with its own profile folder, against the scriptable FTP server
// on loopback: the fixture the sync scenarios share.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "remote/scripted_server.h"
#include "sync/sync_harness.h"

namespace bsync::test {

inline constexpr char kSyncSuccess[] = "syncronistation successfull -> next sync in 15 minutes";

class TwoClients : public ::testing::Test {
 protected:
  ScriptedServer server;
  SyncClient a{{server.Port()}};
  SyncClient b{{server.Port()}};

  std::filesystem::path OnServer(const std::string& rel) const { return server.Home() / rel; }

  // One run of c that must end normally with the success text.
  void ExpectFinished(SyncClient& c, SyncClient::StatusHook hook = {}) {
    const RunResult r = c.Sync(std::move(hook));
    ASSERT_EQ(r.outcome, RunOutcome::Finished) << r.message;
    ASSERT_EQ(c.Observer().Statuses().back(), kSyncSuccess);
  }

  // Makes a's files known to b and the server.
  void SyncBoth() {
    ExpectFinished(a);
    ExpectFinished(b);
    ExpectFinished(a);
    ASSERT_EQ(a.Tree(), b.Tree());
  }

  TXArray ServerFiles() const {
    TXArray dirs, files;
    ReadServerArchive(OnServer("f.dflsync"), dirs, files);
    return files;
  }

  // The paths of the server list, in the list's order.
  std::vector<std::string> ServerListPaths() const { return PathsOf(ServerFiles()); }
};

}  // namespace bsync::test
