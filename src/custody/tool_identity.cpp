#include "custody/tool_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/file_descriptor.hpp"
#include "platform/package_check.hpp"
#include "shared/format.hpp"
#include "shared/text.hpp"

namespace custody {
namespace {

// SHA-256 of the file read in pieces, so a large executable is never held whole.
std::optional<std::string> hash_file(const std::filesystem::path& path) {
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  shared::Sha256Hasher hasher;
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    hasher.update(std::span(buffer, static_cast<std::size_t>(n)));
  }
  return shared::format_sha256_hex(hasher.finish());
}

std::string_view status_word(platform::PackageCheckStatus status) {
  switch (status) {
    case platform::PackageCheckStatus::Matches: return kSignatureSigned;
    case platform::PackageCheckStatus::Differs: return kSignatureBroken;
    case platform::PackageCheckStatus::NotPackaged: return kSignatureUnsigned;
    case platform::PackageCheckStatus::NotEstablished: break;
  }
  return kSignatureNotEstablished;
}

}  // namespace

ToolIdentity measure_tool_identity(const std::filesystem::path& reported_path) {
  ToolIdentity identity;
  identity.version = std::string(kToolVersion);
  identity.code_signature_status = std::string(kSignatureNotEstablished);
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::canonical(reported_path, ec);
  if (ec) return identity;
  // After resolving, a directory or a remaining link is not an executable we can vouch for.
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return identity;
  identity.executable_path = shared::path_to_utf8(path);
  identity.executable_sha256 = hash_file(path);
  identity.code_signature_status = std::string(status_word(platform::check_packaged_file(path).status));
  return identity;
}

const ToolIdentity& tool_identity() {
  static const ToolIdentity identity = measure_tool_identity("/proc/self/exe");
  return identity;
}

}  // namespace custody
