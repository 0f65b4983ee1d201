// A download counts as done only with the byte count its list entry states.
#include <gtest/gtest.h>

#include "platform/datetime.h"
#include "remote/remote_lists.h"

namespace bsync {
namespace {

TEST(SizeMatchesEntry, ComparesTheByteCountWithTheSizeText) {
  struct Case {
    std::uint64_t bytes;
    const char* size;
    bool match;
  } cases[] = {
      {24576, "0,0234375", true},
      {24575, "0,0234375", false},
      {0, "0", true},
      {1, "0", false},
      {1048576, "1", true},
      {1048576, "1,0", true},  // another form of the same value
      {1048577, "1", false},
      {1, "9,5367431640625E-7", true},
      {2, "9,5367431640625E-7", false},
      {123456789012ull, "117737", false},
      {100, "", false},
      {100, "abc", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SizeMatchesEntry(c.bytes, c.size), c.match) << c.bytes << " " << c.size;
  // A large file: its text still tells one byte less apart.
  const std::string large = SizeToMbText(123456789012ull);
  EXPECT_TRUE(SizeMatchesEntry(123456789012ull, large)) << large;
  EXPECT_FALSE(SizeMatchesEntry(123456789011ull, large)) << large;
}

}  // namespace
}  // namespace bsync
