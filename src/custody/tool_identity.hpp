#pragma once
// Which build of the tool produced a record: its version, where its executable lies, the SHA-256
// of the executable's bytes and the status word of a check of the executable's own integrity.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace custody {

inline constexpr std::string_view kToolVersion = "1.2.89";

// The status words of the executable's integrity check. On Linux the check is the owning Debian
// package's recorded checksum: "signed" only when dpkg confirms the file is the one its package
// shipped; "broken" when dpkg says it differs; "unsigned" when no package owns it (a build of our
// own); "not established" when no check could be made (no path, dpkg unavailable or undecided).
inline constexpr std::string_view kSignatureSigned = "signed";
inline constexpr std::string_view kSignatureBroken = "broken";
inline constexpr std::string_view kSignatureUnsigned = "unsigned";
inline constexpr std::string_view kSignatureNotEstablished = "not established";

struct ToolIdentity {
  std::optional<std::string> executable_sha256;  // 64 lower-case hex digits; none when not measured
  std::optional<std::string> executable_path;    // none when not found or not a regular file
  std::string version;
  std::string code_signature_status;
};

// The identity of this run, measured on the first call (from any thread) and shared afterwards.
const ToolIdentity& tool_identity();

// Measures the executable that `reported_path` names, resolving symbolic links first (the system
// reports the running executable as the link /proc/self/exe).
ToolIdentity measure_tool_identity(const std::filesystem::path& reported_path);

}  // namespace custody
