#include <gtest/gtest.h>

#include <unistd.h>

#include "custody/custody_action.hpp"
#include "custody/tool_identity.hpp"
#include "shared/file_io.hpp"
#include "shared/format.hpp"
#include "support/temp_env.hpp"

namespace {

using namespace custody;

TEST(ToolIdentity, RunningExecutableIsResolvedMeasuredAndNotPackaged) {
  const ToolIdentity& identity = tool_identity();
  EXPECT_EQ(&identity, &tool_identity());
  const auto real = std::filesystem::canonical("/proc/self/exe");
  ASSERT_TRUE(identity.executable_path);
  EXPECT_EQ(*identity.executable_path, real.string());
  const auto bytes = shared::read_whole_file(real, std::size_t{1} << 31);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(identity.executable_sha256, shared::format_sha256_hex(shared::sha256(*bytes)));
  EXPECT_EQ(identity.version, "1.2.89");
  // This build is not installed from a package, so nothing vouches for it.
  EXPECT_EQ(identity.code_signature_status, "unsigned");
  EXPECT_EQ(tool_integrity_target(identity), real.string());
  EXPECT_EQ(tool_integrity_detail(identity),
            "tarnwick-rid-azorad 1.2.89 - binary sha256 " + *identity.executable_sha256 + " - unsigned");
}

TEST(ToolIdentity, PackagedProgramIsSignedOnlyAfterDpkgChecksIt) {
  if (::access("/usr/bin/dpkg", X_OK) != 0) GTEST_SKIP() << "dpkg is not installed";
  const ToolIdentity identity = measure_tool_identity("/usr/bin/sha256sum");
  EXPECT_EQ(identity.executable_path, "/usr/bin/sha256sum");
  EXPECT_EQ(identity.code_signature_status, "signed");
}

TEST(ToolIdentity, WhatCannotBeMeasuredIsSaid) {
  test_support::ScratchHome home;
  const auto folder = home.root() / "folder";
  std::filesystem::create_directories(folder);
  std::filesystem::create_symlink(folder, home.root() / "link-to-folder");
  for (const auto& path : {folder, home.root() / "link-to-folder", home.root() / "absent"}) {
    const ToolIdentity identity = measure_tool_identity(path);
    EXPECT_EQ(identity.executable_path, std::nullopt) << path;
    EXPECT_EQ(identity.executable_sha256, std::nullopt) << path;
    EXPECT_EQ(identity.code_signature_status, "not established") << path;
    EXPECT_EQ(tool_integrity_target(identity), "(executable path unknown)");
  }
  // A regular file whose bytes cannot be read keeps its path and is "not measured".
  const ToolIdentity unreadable = measure_tool_identity("/proc/self/mem");
  ASSERT_TRUE(unreadable.executable_path);
  EXPECT_EQ(unreadable.executable_sha256, std::nullopt);
  EXPECT_NE(tool_integrity_detail(unreadable).find(" - binary sha256 not measured - "), std::string::npos);
}

}  // namespace
