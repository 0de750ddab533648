#include <gtest/gtest.h>

#include "app/session_id.hpp"

namespace {

using std::chrono::nanoseconds;
using std::chrono::system_clock;

system_clock::time_point at(long long nanos) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(nanoseconds(nanos)));
}

// Expected ids computed independently: sha256(t as 16 bytes LE + pid as 4 bytes LE)[:12].
TEST(SessionId, HashOfTimeAndProcessId) {
  struct Case {
    long long nanos;
    std::uint32_t pid;
    const char* id;
  };
  const Case cases[] = {
      {1700000000123456789LL, 4242, "8c5f3b21069b"},
      {1700000000123456790LL, 4242, "e563676b597c"},  // same process id slot, later: another id
      {0, 4242, "c8131ae69e42"},
      {-5000000000LL, 4242, "c8131ae69e42"},  // a clock before 1970 counts as 0
      {0, 0xFFFFFFFFu, "17a46ab1a6e4"},
  };
  for (const Case& c : cases) EXPECT_EQ(app::make_session_id(at(c.nanos), c.pid), c.id) << c.nanos;
}

TEST(SessionId, TwelveLowerCaseHexDigits) {
  const std::string id = app::new_session_id();
  ASSERT_EQ(id.size(), 12u);
  for (char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
}

}  // namespace
