// The record of recent changes on a real settings folder.
#include "sync/activity_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace bsync {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Builds a second ActivityLog over the same folder and loads it from disk, so its events show only
// what the file kept and not what the appending instance holds in memory.
std::vector<ActivityEvent> Reloaded(const fs::path& settingsDir) {
  ActivityLog log(settingsDir);
  log.Load();
  return log.Events();
}

TEST(ActivityLog, EveryKindAndAnyPathComeBackNewestFirst) {
  TempDir settings;
  // Covers all six kinds, paths with tabs, newlines, carriage returns, backslashes and non-ASCII
  // letters, and a negative time.
  const std::vector<ActivityEvent> events = {
      {1765000000, ChangeKind::Downloaded, "docs/report.txt"},
      {1765000001, ChangeKind::Uploaded, "Fotos/Übersee é.jpg"},
      {1765000002, ChangeKind::DeletedHere, "a\\b.txt"},  // a backslash in a name on disk
      {1765000003, ChangeKind::DeletedOnServer, "tab\there\\t and\nline\rend.txt"},
      {1765000004, ChangeKind::ConflictCopy, "f (conflict 2026-12-11 1432 laptop).txt"},
      {-5, ChangeKind::MovedToTrash, "\\"},
  };
  ActivityLog log(settings.path());
  ASSERT_TRUE(log.Append(events));
  // Append is expected to put the last event first: time -5 with the path "\\" leads, and
  // 1765000000 comes last.
  const std::vector<ActivityEvent> newestFirst(events.rbegin(), events.rend());
  EXPECT_EQ(log.Events(), newestFirst);
  EXPECT_EQ(Reloaded(settings.path()), newestFirst);

  // Private, and one line per event after the first.
  struct stat st {};
  ASSERT_EQ(::stat((settings / "activity.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = ReadFile(settings / "activity.log");
  // Six events give seven newlines, one of them the header's. The newline and carriage return
  // inside one path must not add lines, so they are expected to be stored escaped.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + static_cast<long>(events.size()));
}

TEST(ActivityLog, KeepsTheNewestThousandAcrossAppends) {
  TempDir settings;
  ActivityLog log(settings.path());
  log.Load();
  std::int64_t next = 0;
  const auto batch = [&](int n) {
    std::vector<ActivityEvent> events;
    for (int i = 0; i < n; ++i, ++next)
      events.push_back({next, ChangeKind::Uploaded, "f" + std::to_string(next)});
    return events;
  };
  // 600 + 600 + 1 + 1500 = 2701 events with times 0 to 2700. After each batch, a fresh reload must
  // equal the memory, so trimming applies to the file as well.
  for (const int n : {600, 600, 1, 1500}) {
    ASSERT_TRUE(log.Append(batch(n)));
    ActivityLog again(settings.path());
    again.Load();
    ASSERT_EQ(again.Events(), log.Events());
  }
  ASSERT_EQ(log.Events().size(), ActivityLog::kMaxEvents);
  EXPECT_EQ(log.Events().front().when, next - 1);
  // The oldest event kept is 2701 - kMaxEvents, and the newest is 2700.
  EXPECT_EQ(log.Events().back().when, next - static_cast<std::int64_t>(ActivityLog::kMaxEvents));
}

TEST(ActivityLog, DamagedLinesAreSkipped) {
  TempDir settings;
  WriteFile(settings / "activity.log",
            "brindlesync activity 1\n"
            "10\tdownloaded\tgood/one.txt\n"
            "\n"
            "garbage without tabs\n"
            "x1\tuploaded\tbad-time.txt\n"
            "11\tuploaded \tbad-kind.txt\n"
            "12\trenamed\tunknown-kind.txt\n"
            "13\tuploaded\t\n"
            "14\tuploaded\tbad\\qescape.txt\n"
            "15\tuploaded\ttrailing-escape\\\n"
            "99999999999999999999999\tuploaded\ttoo-large.txt\n"
            "16\tconflict-copy\tgood/two\\ttab.txt\n"
            "17\tmoved-to-trash\tno line end at the end");
  EXPECT_EQ(Reloaded(settings.path()),
            (std::vector<ActivityEvent>{
                {17, ChangeKind::MovedToTrash, "no line end at the end"},
                {16, ChangeKind::ConflictCopy, "good/two\ttab.txt"},
                {10, ChangeKind::Downloaded, "good/one.txt"},
            }));
}

TEST(ActivityLog, AMissingFileOrFolderIsAnEmptyRecord) {
  TempDir base;
  EXPECT_TRUE(Reloaded(base / "no-such-folder").empty());
  // An existing folder with no activity.log also loads as empty.
  EXPECT_TRUE(Reloaded(base.path()).empty());
  // Appending creates the settings folder when it is missing.
  ActivityLog log(base / "bsc");
  ASSERT_TRUE(log.Append({{1, ChangeKind::Downloaded, "a.txt"}}));
  EXPECT_EQ(Reloaded(base / "bsc").size(), 1u);
}

TEST(ActivityLog, AnUnwritableFolderReturnsFalseAndKeepsTheEvents) {
  TempDir base;
  const fs::path settings = base / "bsc";
  ASSERT_TRUE(ActivityLog(settings).Append({{1, ChangeKind::Downloaded, "before.txt"}}));
  const std::string before = ReadFile(settings / "activity.log");
  // A settings folder that is a file cannot hold the record.
  WriteFile(base / "file", "x");
  // Append reports false when the settings path is a regular file.
  EXPECT_FALSE(ActivityLog(base / "file").Append({{3, ChangeKind::Uploaded, "x.txt"}}));

  // The rest needs root: RunUnprivileged drops to user 65534 only when the effective user is 0,
  // and as the owner the child could still write.
  if (::geteuid() != 0) GTEST_SKIP() << "needs another user than the folder's owner";
  // The folder and the record belong to another user, who lets others read but not write: a
  // user who cannot take the rights for himself reads the record and cannot write it.
  fs::permissions(base.path(), fs::perms::others_exec, fs::perm_options::add);
  // Others get search on the base folder, read and search on the settings folder, and read on the
  // record: enough to load, not to write.
  fs::permissions(settings, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(settings / "activity.log", fs::perms::others_read, fs::perm_options::add);
  // The child's 1, 2 and 3 each name the check that failed. Returning 0 means the failed Append
  // still put "after.txt" first in memory.
  const int result = test::RunUnprivileged([&] {
    ActivityLog log(settings);
    log.Load();
    if (log.Events().size() != 1) return 1;
    if (log.Append({{2, ChangeKind::Uploaded, "after.txt"}})) return 2;
    return log.Events().size() == 2 && log.Events().front().path == "after.txt" ? 0 : 3;
  });
  EXPECT_EQ(result, 0);
  // The file is unchanged byte for byte, so the failed append wrote nothing.
  EXPECT_EQ(ReadFile(settings / "activity.log"), before);
}

}  // namespace
}  // namespace bsync
