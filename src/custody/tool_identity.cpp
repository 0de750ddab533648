#include "custody/tool_identity.hpp"

#include "custody/container.hpp"
#include "platform/package_check.hpp"
#include "shared/format.hpp"
#include "shared/text.hpp"

namespace custody {
namespace {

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
  if (const base::Result<FileHash> hash = hash_file(path); hash.ok()) {
    identity.executable_sha256 = shared::format_sha256_hex(hash->digest);
  }
  identity.code_signature_status = std::string(status_word(platform::check_packaged_file(path).status));
  return identity;
}

const ToolIdentity& tool_identity() {
  static const ToolIdentity identity = measure_tool_identity("/proc/self/exe");
  return identity;
}

}  // namespace custody
