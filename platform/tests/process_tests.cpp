#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace {

using platform::ProcessRequest;
using platform::run_process;

TEST(Process, CapturesBothStreamsAndExitCode) {
  auto out = run_process({"/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->standard_output, "out\n");
  EXPECT_EQ(out->standard_error, "err\n");
  EXPECT_EQ(out->exit_code, 3);
}

TEST(Process, ArgumentsAreNeverShellWords) {
  auto out = run_process({"/bin/echo", {"$(id)", "a;b", "'q'"}});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->standard_output, "$(id) a;b 'q'\n");
}

TEST(Process, StandardInputIsTheNullDevice) {
  auto out = run_process({"/bin/cat", {}});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->standard_output, "");
  EXPECT_EQ(out->exit_code, 0);
}

TEST(Process, RefusesRelativeAndMissingPrograms) {
  EXPECT_FALSE(run_process({"echo", {"x"}}).ok());
  auto missing = run_process({"/nonexistent/program", {}});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("/nonexistent/program"), std::string::npos);
}

TEST(Process, CapsOutputAndKillsOnTimeout) {
  ProcessRequest big{"/bin/sh", {"-c", "head -c 100000 /dev/zero"}};
  big.max_output_bytes = 1000;
  auto out = run_process(big);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->standard_output.size(), 1000u);
  EXPECT_TRUE(out->output_truncated);

  ProcessRequest slow{"/bin/sleep", {"30"}};
  slow.timeout = std::chrono::milliseconds(100);
  auto ended = run_process(slow);
  ASSERT_TRUE(ended.ok());
  EXPECT_TRUE(ended->timed_out);
  EXPECT_TRUE(ended->signal.has_value());
}

}  // namespace
