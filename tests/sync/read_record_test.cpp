// The record beside a copy of a server file: what it must hold before a run may reuse the copy
// instead of downloading the file again.
#include "sync/read_record.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace bsync::test {
namespace {

using namespace std::chrono_literals;

TDateTime Time(const std::string& text) { return ParseMdtmReply("213 " + text); }

const ListStamp kStamp{4096, "20240601120000"};

class ReadRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(dir / kListCopy, "the list"); }
  void Save(const ListStamp& stamp, const std::string& serverTimeAtRead,
            SteadyTime steady = SteadyTime{}) {
    SaveReadRecord(dir.path(), kListCopy, stamp, Time(serverTimeAtRead), steady);
  }
  TempDir dir;
};

TEST_F(ReadRecordTest, NamesTheStampItWasSavedWith) {
  EXPECT_FALSE(LastReadListStamp(dir.path()));
  Save(kStamp, "20240601120500");
  EXPECT_EQ(LastReadListStamp(dir.path()), kStamp);
  DropReadRecord(dir.path(), kListCopy);
  EXPECT_FALSE(LastReadListStamp(dir.path()));
}

// A copy stands for its stamp only when it was read two seconds or more after the file's time:
// a version written within that second by someone else shows the same stamp.
TEST_F(ReadRecordTest, ServesOnlyACopyReadTwoSecondsAfterTheFilesTime) {
  struct Case {
    const char* readAt;
    bool serves;
  } cases[] = {{"20240601120000", false},
               {"20240601120001", false},
               {"20240601120002", true},
               {"20240601130000", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.readAt);
    Save(kStamp, c.readAt);
    EXPECT_EQ(CopyServesStamp(dir.path(), kListCopy, kStamp), c.serves);
  }
}

TEST_F(ReadRecordTest, ServesNoOtherStampAndNoCopyChangedSince) {
  Save(kStamp, "20240601130000");
  ASSERT_TRUE(CopyServesStamp(dir.path(), kListCopy, kStamp));
  EXPECT_FALSE(CopyServesStamp(dir.path(), kListCopy, {4097, kStamp.modified}));
  EXPECT_FALSE(CopyServesStamp(dir.path(), kListCopy, {kStamp.size, "20240601120001"}));
  WriteFile(dir / kListCopy, "another list");
  EXPECT_FALSE(CopyServesStamp(dir.path(), kListCopy, kStamp));
  std::filesystem::remove(dir / kListCopy);
  EXPECT_FALSE(CopyServesStamp(dir.path(), kListCopy, kStamp));
}

TEST_F(ReadRecordTest, ADamagedRecordIsNone) {
  Save(kStamp, "20240601130000");
  const std::string good = ReadFile(dir / "f.dflsync.stamp");
  for (const std::string& bad :
       {std::string(), good.substr(0, good.size() / 2), "x" + good, good + " extra",
        std::string("4096 2024060112000 20240601130000 0 ") + std::string(32, 'a'),
        std::string("4096 20240601120000 20240601130000 0 ") + std::string(32, 'g')}) {
    SCOPED_TRACE(bad);
    WriteFile(dir / "f.dflsync.stamp", bad);
    EXPECT_FALSE(LoadReadRecord(dir.path(), kListCopy));
    EXPECT_FALSE(CopyServesStamp(dir.path(), kListCopy, kStamp));
  }
}

// The bound on the server's time: what the server showed, or an earlier read carried forward by
// the steady time elapsed since, a little less; never a steady clock that went back.
TEST_F(ReadRecordTest, TheServerTimeFloorCarriesEarlierReadsForward) {
  const SteadyTime then = SteadyTime{} + 1000s;
  Save(kStamp, "20240601120000", then);
  const auto floorAt = [&](SteadyTime now, std::initializer_list<TDateTime> shown = {}) {
    return MfmtTimeText(ServerTimeFloor(dir.path(), shown, now) + kOneSecond / 1000);
  };
  EXPECT_EQ(floorAt(then), "20240601120000");
  EXPECT_EQ(floorAt(then + 900s), "20240601121459");  // 15 minutes less a thousandth
  EXPECT_EQ(floorAt(then - 1s), "19861031000001");
  EXPECT_EQ(floorAt(then, {Time("20240601120010")}), "20240601120010");
  EXPECT_EQ(floorAt(then + 900s, {Time("20240601120010")}), "20240601121459");
}

}  // namespace
}  // namespace bsync::test
