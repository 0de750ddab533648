#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/detached_process.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"

namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DetachedProcess, RunsInASessionOfItsOwnWithNullStreams) {
  const auto dir = *platform::create_private_temp_dir("tarnwick-detached-");
  const platform::FolderRemover remover(dir);
  const auto out = dir / "out";
  // The child reports whether it leads its own session and what its standard input holds.
  const std::string script = "set -- $(cat /proc/$$/stat); sid=$6; input=$(cat); "
                             "if [ \"$sid\" = \"$$\" ]; then echo leader; fi > '" + out.string() + ".tmp'; "
                             "echo \"input=[$input]\" >> '" + out.string() + ".tmp'; mv '" + out.string() + ".tmp' '" +
                             out.string() + "'";
  ASSERT_TRUE(platform::start_detached_process("/bin/sh", {"-c", script}).ok());
  for (int i = 0; i < 300 && !std::filesystem::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_text(out), "leader\ninput=[]\n");
  EXPECT_FALSE(platform::start_detached_process("sh", {}).ok());
  EXPECT_FALSE(platform::start_detached_process("/nonexistent/program", {}).ok());
}

TEST(Process, OutputIntoADescriptorIsCappedAndAnOverrunEndsTheProgram) {
  const auto dir = *platform::create_private_temp_dir("tarnwick-sink-");
  const platform::FolderRemover remover(dir);
  platform::UniqueFd fd(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  platform::ProcessRequest fits{"/bin/sh", {"-c", "head -c 1000 /dev/zero"}};
  fits.max_output_bytes = 1000;
  fits.standard_output_fd = fd.get();
  auto out = platform::run_process(fits);
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(out->output_truncated);
  EXPECT_EQ(std::filesystem::file_size(dir / "out"), 1000u);

  platform::ProcessRequest endless{"/bin/sh", {"-c", "cat /dev/zero"}};
  endless.max_output_bytes = 100000;
  endless.standard_output_fd = fd.get();
  out = platform::run_process(endless);
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->output_truncated);
  EXPECT_LE(std::filesystem::file_size(dir / "out"), 1000u + 100000u);
}

}  // namespace
