#pragma once
// The on-demand update check and the installer. The check reads a short version text from the
// download host; the installer downloads the program for this platform with a checksum file and
// its Ed25519 signature, verifies both against the key pinned in settings.ini, and swaps the
// verified copy with the running program's file in one atomic rename.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shared/format.hpp"
#include "support/transport.hpp"

namespace support {

struct UpdateCheckOutcome {
  enum class Kind { UpToDate, NewerVersion, CheckFailed };
  Kind kind = Kind::CheckFailed;
  std::string newer_version;  // set with NewerVersion
  friend bool operator==(const UpdateCheckOutcome&, const UpdateCheckOutcome&) = default;
};

enum class InstallOutcome : std::uint8_t { Started = 0, Failed = 1, Refused = 2 };

// The program file that was replaced: the new copy now lies at `program`, the one it replaced at
// `previous`.
struct InstalledProgram {
  std::filesystem::path program;
  std::filesystem::path previous;
};

// What the install job sends: Started carries the installed program, so that the window can start
// it, or put the previous file back when it cannot.
struct InstallResult {
  InstallOutcome outcome = InstallOutcome::Failed;
  std::optional<InstalledProgram> installed;
};

inline constexpr std::string_view kExpectedPublisher = "Tarnwick Zaruverov";
inline constexpr std::uint64_t kMinimumDownloadBytes = 1'000'000;
inline constexpr std::uint64_t kMaximumDownloadBytes = 104'857'600;

// The version text of a download, trimmed and without one leading lower-case "v": 1 to 32 bytes,
// no blank, line break, "<", ">" or "/", then a digit followed by digits, letters, "-" and ".".
std::optional<std::string> validate_version_text(std::string_view text);

// True when `a` is newer than `b`, comparing their digit runs in order as unsigned 32-bit numbers
// (a missing number counts as 0; a run too large for 32 bits is skipped).
bool compare_versions(std::string_view a, std::string_view b);

// The product id without a leading "tarnwick-" (the whole id when it has none).
std::string download_folder_name(std::string_view product_id);

// "/downloads/{folder}/{product}" + suffix on the download host.
std::string download_url(std::string_view host, std::string_view product_id, std::string_view suffix);

// Asks https://{download_host}/downloads/{folder}/{product}.txt for the newest version.
UpdateCheckOutcome check_for_update(const NetworkSettings& network, std::string_view product_id,
                                    std::string_view version);

// The file name of the Linux program the download host publishes: "{product}-linux-amd64".
std::string artifact_name(std::string_view product_id);

// One line of `sha256sum` output: 64 hex digits, a blank, a blank or "*", the file name, an
// optional line feed. Nothing else is accepted.
struct ChecksumLine {
  shared::Sha256Digest digest{};
  std::string file_name;
};
std::optional<ChecksumLine> parse_checksum_line(std::string_view text);

// Downloads, verifies and installs the newer program over `program`. Logs each failure to
// diagnostics.log as it happens. Started only once the verified copy is in place.
InstallResult install_update(const NetworkSettings& network, std::string_view product_id, std::string_view version,
                             const std::filesystem::path& program);

// Verifies `artifact` (read once through one descriptor) against the digest while copying it into
// a new file created beside `program` (mode 0755, synced); returns the copy's path. Refused when
// the digest differs (the copy is removed); the error text says why.
struct VerifiedCopy {
  std::filesystem::path path;
  shared::Sha256Digest digest{};
};
enum class CopyFailure { Mismatch, Io };
struct CopyError {
  CopyFailure kind = CopyFailure::Io;
  std::string message;
};
base::Result<VerifiedCopy, CopyError> copy_verified(int artifact_fd, const shared::Sha256Digest& expected,
                                                   const std::filesystem::path& program);

// Starts the installed program detached (absolute path, this environment, a session of its own,
// standard streams on the null device). When it cannot be started, the previous file is put back
// and the failure logged; the error is returned.
base::Status<> relaunch_installed_program(const InstalledProgram& installed);

}  // namespace support
