// The merge of the holder's changes with the list found under the lock.
#include "sync/new_server_list.h"

#include <gtest/gtest.h>

namespace bsync {
namespace {

// An entry of path modified at hh:mm:ss on a fixed day, with a size.
std::string E(const std::string& path, const std::string& time, const std::string& size = "1") {
  return path + ";01.06.2024 10:00:00;01.06.2024 " + time + ";" + size + ";";
}

TEST(NewServerList, AFolderDeletedElsewhereStaysWhenSomethingBelowItStays) {
  const TXArray lastDirs = {"a\\", "a\\b\\", "c\\", "d\\"};
  const TXArray localDirs = {"a\\", "a\\b\\", "c\\", "d\\", "d\\new\\"};
  const TXArray serverDirs = {"c\\"};
  const TXArray kept = {E("a\\b\\f.txt", "12:00:00")};
  // a\ and a\b\ hold a kept file; d\ holds a folder made here since the last run.
  EXPECT_EQ(DirsDeletedElsewhere(localDirs, lastDirs, serverDirs, kept), TXArray{});
  EXPECT_EQ(DirsDeletedElsewhere(localDirs, lastDirs, serverDirs, {}), (TXArray{"a\\", "a\\b\\"}));
}

TEST(NewServerList, EachPathOnceWithTheNewerVersion) {
  const TXArray published = {E("mine", "12:00:00"), E("older-here", "12:00:00"),
                             E("newer-here", "12:00:09")};
  const TXArray server = {E("theirs", "11:00:00"), E("older-here", "12:00:07"),
                          E("newer-here", "12:00:01")};
  EXPECT_EQ(MergeFileLists(published, server),
            (TXArray{E("mine", "12:00:00"), E("newer-here", "12:00:09"), E("theirs", "11:00:00"),
                     E("older-here", "12:00:07")}));
}

}  // namespace
}  // namespace bsync
