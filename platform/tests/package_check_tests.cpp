#include <gtest/gtest.h>

#include "platform/package_check.hpp"

namespace {

using platform::PackageCheckStatus;

TEST(PackageCheck, OwnerIsTheFirstPackageListingExactlyThePath) {
  struct Case {
    std::string output, path;
    std::optional<std::string> owner;
  } cases[] = {
      {"coreutils: /usr/bin/sha256sum\n", "/usr/bin/sha256sum", "coreutils"},
      {"libc6:amd64: /lib/x86_64-linux-gnu/libc.so.6\n", "/lib/x86_64-linux-gnu/libc.so.6", "libc6:amd64"},
      {"pkg-a, pkg-b: /usr/share/doc\n", "/usr/share/doc", "pkg-a"},
      {"diversion by dash from: /bin/sh\ndash: /bin/sh\n", "/bin/sh", "dash"},
      {"coreutils: /usr/bin/sha256sum\n", "/usr/bin/sha256", std::nullopt},  // a pattern match elsewhere
      {"", "/usr/bin/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::parse_dpkg_owner(c.output, c.path), c.owner) << c.output;
}

TEST(PackageCheck, VerifyOutputDecidesForThePathOnly) {
  struct Case {
    int exit_code;
    std::string out, err;
    PackageCheckStatus status;
  } cases[] = {
      {0, "", "", PackageCheckStatus::Matches},
      {1, "??5??????   /usr/bin/other\n", "", PackageCheckStatus::Matches},
      {1, "??5??????   /usr/bin/tool\n", "", PackageCheckStatus::Differs},
      {1, "??5?????? c /usr/bin/tool\n", "", PackageCheckStatus::Differs},
      {1, "missing     /usr/bin/tool\n", "", PackageCheckStatus::Differs},
      {1, "?????????   /usr/bin/tool\n", "", PackageCheckStatus::NotEstablished},
      {1, "", "dpkg: package 'x' is not installed\n", PackageCheckStatus::NotEstablished},
      {2, "", "", PackageCheckStatus::NotEstablished},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::parse_dpkg_verify(c.exit_code, c.out, c.err, "/usr/bin/tool"), c.status) << c.out << c.err;
  }
}

}  // namespace
