/*
 * Asks the download host through curl for the newest version text and, as a separate operation,
 * replaces the installed program with a signed download. Trust runs in a chain: the pinned key
 * vouches for the checksum line, the line's digest vouches for the program, and the program is
 * hashed while it is copied beside the installed file, so only a matching copy is swapped in.
 * Downloads are read back through the descriptors they were written to, not reopened by name.
 * relaunch_installed_program comes after a Started result and needs the paths in it to undo the
 * swap.
 */
#include "support/update.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>
#include <vector>

#include "custody/signing_key.hpp"
#include "platform/detached_process.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/folders.hpp"
#include "platform/package_check.hpp"
#include "shared/text.hpp"
#include "support/diagnostics_log.hpp"

namespace support {
namespace {

using platform::errno_text;
using platform::UniqueFd;

constexpr std::string_view kLog = "auto-update";
// Limits the checksum and signature files twice: while they are downloaded and again when
// read_small loads them.
constexpr std::size_t kSidecarMaxBytes = 4096;
constexpr std::size_t kCopyChunk = 1 << 20;

// Plain range comparisons keep these tests independent of the locale and valid for negative char
// values, which std::isdigit does not accept.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Collects the digit runs and treats everything else as a separator, so "2.10.3" gives {2, 10, 3}
// and a text without digits gives an empty list.
std::vector<std::uint32_t> version_numbers(std::string_view text) {
  std::vector<std::uint32_t> numbers;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_ascii_digit(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_ascii_digit(text[end])) ++end;
    std::uint32_t value = 0;
    const auto [ptr, error] = std::from_chars(text.data() + i, text.data() + end, value);
    // A run above 4294967295 makes from_chars report an error and leaves value at 0; without this
    // test it would be stored as a 0 and shift the meaning of the list.
    if (error == std::errc() && ptr == text.data() + end) numbers.push_back(value);
    i = end;
  }
  return numbers;
}

// One file fetched into the private download folder, open for reading and writing.
struct Fetched {
  std::filesystem::path path;
  // Shared, so that copies of a Fetched refer to one open descriptor, which lives as long as the
  // last copy.
  std::shared_ptr<UniqueFd> fd;
};

// Missing is kept apart because install_update refuses an update whose checksum or signature is
// absent, but only reports a failure when the transfer itself went wrong.
enum class FetchFailure { Missing, Failed };

// Downloads `url` into a new file of the private folder, at most `max_bytes`. A reply the server
// refuses with an HTTP error is Missing; other failures are logged and Failed.
base::Result<Fetched, FetchFailure> fetch(const std::filesystem::path& curl, const std::filesystem::path& folder,
                                          const std::string& file_name, const std::string& url,
                                          const std::string& user_agent, std::uint64_t max_bytes, int seconds) {
  Fetched fetched{folder / file_name, nullptr};
  // O_EXCL makes the open fail if the name already exists, so each download of one install needs
  // its own file name. Mode 0600 keeps the file to this user.
  fetched.fd = std::make_shared<UniqueFd>(
      ::open(fetched.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fetched.fd->valid()) {
    append_diagnostics_log(std::string(kLog) + " create " + fetched.path.string() + " failed: " + errno_text(errno));
    return base::fail(FetchFailure::Failed);
  }
  CurlCall call;
  // -f turns an HTTP error into exit code 22, which is tested below, and -L follows redirects. The
  // size and time limits go both to curl and to run_curl.
  call.arguments = {"-sfL", "--max-time", std::to_string(seconds), "--max-filesize", std::to_string(max_bytes),
                    "-A", user_agent, url};
  call.max_output_bytes = max_bytes;
  call.time_limit = std::chrono::seconds(seconds);
  call.output_fd = fetched.fd->get();
  const auto result = run_curl(curl, call);
  if (!result.ok()) {
    append_diagnostics_log(std::string(kLog) + " curl spawn failed: " + result.error());
    return base::fail(FetchFailure::Failed);
  }
  // Tested before the exit code, so that an oversized download is logged as such and not as a curl
  // error.
  if (result->overrun) {
    append_diagnostics_log(std::string(kLog) + " download of " + url + " exceeded " + std::to_string(max_bytes) +
                           " bytes");
    return base::fail(FetchFailure::Failed);
  }
  if (result->exit_code != 0) {
    // 22: the server answered with an HTTP error (the file is not there).
    if (result->exit_code == 22) return base::fail(FetchFailure::Missing);
    append_diagnostics_log(std::string(kLog) + " curl exit " + format_exit_code(result->exit_code));
    return base::fail(FetchFailure::Failed);
  }
  return fetched;
}

// Reads the whole file from offset 0 with pread, so the position the download left on the
// descriptor does not matter. An empty file gives an empty string.
base::Result<std::string> read_small(int fd, std::size_t max_bytes) {
  // The one extra byte reveals an oversized file: with a limit of 4096, reading 4097 bytes means
  // too large, while exactly 4096 is accepted.
  std::string text(max_bytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
    // A read interrupted by a signal has transferred nothing and is repeated at the same offset.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail(errno_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_bytes) return base::fail("too large");
  text.resize(got);
  return text;
}

bool parse_hex_digest(std::string_view hex, shared::Sha256Digest& out) {
  // Must come first, because the loop reads two characters for each digest byte without looking at
  // the length of hex.
  if (!shared::is_sha256_hex(hex)) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Each pair of digits becomes one byte: "7f" at positions 0 and 1 sets out[0] to 127.
    const auto [ptr, error] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, out[i], 16);
    if (error != std::errc() || ptr != hex.data() + 2 * i + 2) return false;
  }
  return true;
}

// Syncing a file does not cover its directory entry, so renames need this to survive a crash. It
// is best effort: errors are ignored, as the rename has already taken effect.
void sync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

InstallResult failed() { return InstallResult{InstallOutcome::Failed, std::nullopt}; }

}  // namespace

std::optional<std::string> validate_version_text(std::string_view text) {
  std::string_view trimmed = shared::trim_unicode_white_space(text);
  // The limit counts a leading "v", so "v" may be followed by at most 31 more bytes.
  if (trimmed.empty() || trimmed.size() > 32) return std::nullopt;
  if (trimmed.find_first_of("\n\r <>/") != std::string_view::npos) return std::nullopt;
  // Only one "v" is dropped: "v1.4.0" becomes "1.4.0", while "vv1.4.0" still starts with a letter
  // and is rejected by the next test.
  if (trimmed.front() == 'v') trimmed.remove_prefix(1);
  if (trimmed.empty() || !is_ascii_digit(trimmed.front())) return std::nullopt;
  const bool allowed = std::all_of(trimmed.begin(), trimmed.end(),
                                   [](char c) { return is_ascii_digit(c) || is_ascii_letter(c) || c == '-' || c == '.'; });
  if (!allowed) return std::nullopt;
  return std::string(trimmed);
}

bool compare_versions(std::string_view a, std::string_view b) {
  const std::vector<std::uint32_t> left = version_numbers(a);
  const std::vector<std::uint32_t> right = version_numbers(b);
  // Runs to the longer list and lets the first difference decide: "2.10" beats "2.9" because 10 >
  // 9, and "1.2" equals "1.2.0", which gives false in both directions.
  for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    const std::uint32_t x = i < left.size() ? left[i] : 0;
    const std::uint32_t y = i < right.size() ? right[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::string download_folder_name(std::string_view product_id) {
  constexpr std::string_view kPrefix = "tarnwick-";
  // substr stops at the end of the text, so an id shorter than the prefix simply does not match.
  if (product_id.substr(0, kPrefix.size()) == kPrefix) product_id.remove_prefix(kPrefix.size());
  return std::string(product_id);
}

// For "tarnwick-viewer" and ".txt" the path is /downloads/viewer/tarnwick-viewer.txt: the folder
// loses the prefix, the file name keeps it.
std::string download_url(std::string_view host, std::string_view product_id, std::string_view suffix) {
  return "https://" + std::string(host) + "/downloads/" + download_folder_name(product_id) + "/" +
         std::string(product_id) + std::string(suffix);
}

// Every problem, from a missing host setting to an unusable reply, ends in the same CheckFailed
// result, so UpToDate is returned only after a valid version text was compared.
UpdateCheckOutcome check_for_update(const NetworkSettings& network, std::string_view product_id,
                                    std::string_view version) {
  const UpdateCheckOutcome kFailed{UpdateCheckOutcome::Kind::CheckFailed, {}};
  const std::optional<std::string> host = configured_host(network.download_host, "download_host", "update-check:");
  if (!host) return kFailed;
  const std::optional<std::filesystem::path> curl = resolve_system_tool(network.curl);
  if (!curl) return kFailed;
  CurlCall call;
  call.arguments = {"-sfL", "--max-time", "8", "--max-filesize", "256", "-A",
                    std::string(product_id) + "/" + std::string(version), download_url(*host, product_id, ".txt")};
  call.max_output_bytes = 256;
  call.time_limit = std::chrono::seconds(8);
  const auto result = run_curl(*curl, call);
  if (!result.ok() || result->overrun || result->exit_code != 0) return kFailed;
  const std::optional<std::string> newest = validate_version_text(result->standard_output);
  if (!newest) return kFailed;
  // Strictly newer only: a host that publishes the same or an older version yields UpToDate.
  if (compare_versions(*newest, version)) return {UpdateCheckOutcome::Kind::NewerVersion, *newest};
  return {UpdateCheckOutcome::Kind::UpToDate, {}};
}

std::string artifact_name(std::string_view product_id) { return std::string(product_id) + "-linux-amd64"; }

std::optional<ChecksumLine> parse_checksum_line(std::string_view text) {
  // Removes a single line feed; a line ending in CR LF keeps its CR and is rejected by the name
  // test below.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  // 67 is 64 digits, two separators and at least one character of file name. The length is tested
  // first, which keeps the indexing in range.
  if (text.size() < 67 || text[64] != ' ' || (text[65] != ' ' && text[65] != '*')) return std::nullopt;
  ChecksumLine line;
  if (!parse_hex_digest(text.substr(0, 64), line.digest)) return std::nullopt;
  line.file_name = std::string(text.substr(66));
  // The explicit length 4 is needed because the set contains a NUL, where a plain literal would
  // end. Rejecting "/" keeps the name free of folders.
  if (line.file_name.find_first_of(std::string_view("\n\r\0/", 4)) != std::string::npos) return std::nullopt;
  return line;
}

base::Result<VerifiedCopy, CopyError> copy_verified(int artifact_fd, const shared::Sha256Digest& expected,
                                                   const std::filesystem::path& program) {
  // The copy goes into the program's own folder because a rename cannot cross file systems. For a
  // program named viewer the pattern is ".viewer.new-XXXXXX", and mkostemp writes the name it
  // chose back into it.
  std::string pattern = (program.parent_path() / ("." + program.filename().string() + ".new-XXXXXX")).string();
  UniqueFd out(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!out.valid()) return base::fail(CopyError{CopyFailure::Io, "create " + pattern + ": " + errno_text(errno)});
  VerifiedCopy copy{pattern, {}};
  // Builds the message before unlink, which may overwrite errno.
  const auto fail_io = [&](const std::string& what) {
    const std::string message = what + ": " + errno_text(errno);
    ::unlink(copy.path.c_str());
    return base::fail(CopyError{CopyFailure::Io, message});
  };
  // mkostemp creates the file with mode 0600, so the execute bits have to be added; fchmod is not
  // subject to the umask.
  if (::fchmod(out.get(), 0755) != 0) return fail_io("set mode of " + copy.path.string());
  shared::Sha256Hasher hasher;
  std::vector<std::uint8_t> buffer(kCopyChunk);
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(artifact_fd, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_io("read the download");
    if (n == 0) break;
    const std::span<const std::uint8_t> piece(buffer.data(), static_cast<std::size_t>(n));
    // The hash takes the same buffer that is written out, so the digest describes the bytes of the
    // copy even if the source file changes meanwhile.
    hasher.update(piece);
    if (!platform::write_all(out.get(), std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()))) {
      return fail_io("write " + copy.path.string());
    }
    offset += n;
  }
  copy.digest = hasher.finish();
  if (copy.digest != expected) {
    ::unlink(copy.path.c_str());
    return base::fail(CopyError{CopyFailure::Mismatch, "the download's SHA-256 differs from the signed checksum"});
  }
  // The data must be on disk before the copy takes the program's name, or a crash could leave that
  // name on an incomplete file. release() hands the descriptor over so that it is not closed
  // twice, and an error from close still counts.
  if (::fsync(out.get()) != 0 || ::close(out.release()) != 0) return fail_io("sync " + copy.path.string());
  return copy;
}

// Settings and key are checked before anything is downloaded, and the installed file stays
// untouched until the exchange near the end. Failed means that a step could not be carried out,
// Refused that the proof of origin was absent or did not hold.
InstallResult install_update(const NetworkSettings& network, std::string_view product_id, std::string_view version,
                             const std::filesystem::path& program_path) {
  const std::string log(kLog);
  const std::optional<std::string> host = configured_host(network.download_host, "download_host", kLog);
  if (!host) return failed();
  if (!network.update_public_key || network.update_public_key->empty()) {
    append_diagnostics_log(log + " update_public_key is not set in settings.ini");
    return failed();
  }
  const auto key_bytes = custody::decode_base64(*network.update_public_key);
  if (!key_bytes || !custody::is_valid_ed25519_public_key(*key_bytes)) {
    append_diagnostics_log(log + " update_public_key is not a Base64 Ed25519 public key in settings.ini");
    return failed();
  }
  custody::Ed25519PublicKey key{};
  std::copy(key_bytes->begin(), key_bytes->end(), key.begin());

  const std::string user_agent = std::string(product_id) + "/" + std::string(version);
  const std::optional<std::filesystem::path> curl = resolve_system_tool(network.curl);
  if (!curl) return failed();

  auto folder = platform::create_private_temp_dir("tarnwick-update-");
  if (!folder.ok()) {
    append_diagnostics_log(log + " mkdir failed: " + folder.error());
    return failed();
  }
  // Declared before the fetched files, so it is destroyed after their descriptors, on every return
  // path.
  const platform::FolderRemover remover(*folder);
  const std::string name = artifact_name(product_id);
  const std::string url = download_url(*host, product_id, "-linux-amd64");

  // 1. The program itself.
  const auto artifact = fetch(*curl, *folder, name, url, user_agent, kMaximumDownloadBytes, 120);
  if (!artifact.ok()) {
    // fetch does not log Missing, so it is logged here. For the program itself a missing file is a
    // failure, not a refusal.
    if (artifact.error() == FetchFailure::Missing) append_diagnostics_log(log + " curl exit Some(22)");
    return failed();
  }
  struct stat st {};
  // A failed fstat counts as size 0 and so falls under the minimum: 999,999 bytes are rejected,
  // 1,000,000 pass.
  const std::uint64_t size = ::fstat(artifact->fd->get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (size < kMinimumDownloadBytes) {
    append_diagnostics_log(log + " downloaded file suspiciously small: " + std::to_string(size) + " bytes");
    return failed();
  }

  // 2. The program file it replaces (links resolved, so the file itself is swapped): ours to
  // replace only outside the package manager's files and in a folder we may write.
  std::error_code resolve_error;
  const std::filesystem::path program = std::filesystem::canonical(program_path, resolve_error);
  if (resolve_error) {
    append_diagnostics_log("current_exe failed: " + program_path.string() + ": " + resolve_error.message());
    return failed();
  }
  const platform::PackageCheck owner = platform::check_packaged_file(program);
  if (owner.status == platform::PackageCheckStatus::Matches || owner.status == platform::PackageCheckStatus::Differs) {
    append_diagnostics_log(log + " " + program.string() + " belongs to the package " + owner.package +
                           "; update it through the package manager");
    return failed();
  }
  // The folder's permission matters, not the file's, because creating the copy and renaming both
  // change directory entries.
  if (::access(program.parent_path().c_str(), W_OK) != 0) {
    append_diagnostics_log(log + " cannot write " + program.parent_path().string() + ": " + errno_text(errno));
    return failed();
  }

  // 3. The signed checksum, verified before the download is used for anything.
  const std::string refused = log + " REFUSED: " + artifact->path.string() + " is not signed by " +
                              std::string(kExpectedPublisher);
  const auto refuse = [&] {
    append_diagnostics_log(refused);
    return InstallResult{InstallOutcome::Refused, std::nullopt};
  };
  const auto sums = fetch(*curl, *folder, name + ".sha256", url + ".sha256", user_agent, kSidecarMaxBytes, 30);
  // An absent checksum file is refused like a bad one; other failures were already logged by
  // fetch.
  if (!sums.ok()) return sums.error() == FetchFailure::Missing ? refuse() : failed();
  const auto signature =
      fetch(*curl, *folder, name + ".sha256.sig", url + ".sha256.sig", user_agent, kSidecarMaxBytes, 30);
  if (!signature.ok()) return signature.error() == FetchFailure::Missing ? refuse() : failed();
  const auto sums_text = read_small(sums->fd->get(), kSidecarMaxBytes);
  const auto signature_bytes = read_small(signature->fd->get(), kSidecarMaxBytes);
  if (!sums_text.ok() || !signature_bytes.ok()) return refuse();
  const std::span<const std::uint8_t> signature_span(reinterpret_cast<const std::uint8_t*>(signature_bytes->data()),
                                                     signature_bytes->size());
  // The signature covers the checksum file byte for byte, including its line feed, so it is
  // verified on the text as downloaded, before any parsing.
  const std::span<const std::uint8_t> signed_span(reinterpret_cast<const std::uint8_t*>(sums_text->data()),
                                                  sums_text->size());
  // The signature file holds the 64 raw bytes, not a text encoding; any other size is refused.
  if (signature_span.size() != 64 || !custody::verify_ed25519_signature(key, signature_span, signed_span)) {
    return refuse();
  }
  const std::optional<ChecksumLine> line = parse_checksum_line(*sums_text);
  // The name is part of the signed text, so a correctly signed line for another product's file
  // does not pass.
  if (!line || line->file_name != name) return refuse();

  // 4. The verified bytes into a new file beside the program, then swapped with it.
  auto copy = copy_verified(artifact->fd->get(), line->digest, program);
  if (!copy.ok()) {
    if (copy.error().kind == CopyFailure::Mismatch) return refuse();
    append_diagnostics_log(log + " write new program failed: " + copy.error().message);
    return failed();
  }
  // The exchange needs both names to exist and leaves no moment without a program file. If it
  // fails, nothing was swapped, and the copy's path still names the new file, which is removed.
  if (::renameat2(AT_FDCWD, copy->path.c_str(), AT_FDCWD, program.c_str(), RENAME_EXCHANGE) != 0) {
    append_diagnostics_log(log + " replace " + program.string() + " failed: " + errno_text(errno));
    ::unlink(copy->path.c_str());
    return failed();
  }
  // The copy's name now holds the replaced program; it is kept aside under a plain name.
  InstalledProgram installed{program, program.string() + ".previous"};
  // Replaces a ".previous" file left by an earlier update. If the rename fails, the old program
  // stays under the copy's name, and previous records that, so it can still be restored.
  if (::rename(copy->path.c_str(), installed.previous.c_str()) != 0) installed.previous = copy->path;
  sync_folder(program.parent_path());
  return InstallResult{InstallOutcome::Started, installed};
}

// On success the previous file stays on disk. On failure it is renamed over the new program, which
// is thereby dropped; the caller gets the start error whether or not the restore worked.
base::Status<> relaunch_installed_program(const InstalledProgram& installed) {
  const auto started = platform::start_detached_process(installed.program, {});
  if (started.ok()) return base::Done{};
  std::string message = std::string(kLog) + " relaunch failed: " + started.error();
  if (::rename(installed.previous.c_str(), installed.program.c_str()) != 0) {
    message += "; restoring " + installed.program.string() + " failed: " + errno_text(errno);
  } else {
    sync_folder(installed.program.parent_path());
    message += "; the previous program was restored";
  }
  append_diagnostics_log(message);
  return base::fail(started.error());
}

}  // namespace support
