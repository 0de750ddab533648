/*
 * Builds a signed ZIP container from a list of artifacts and checks such a container again.
 * write_container runs in passes: it hashes the artifacts, derives the Merkle root, signs the
 * manifest, then streams everything into a temporary file that is renamed into place at the end.
 * verify_container goes the other way, from the manifest in the archive to its signature, the
 * member hashes and the root. Both sides go through manifest_signing_bytes and
 * compute_merkle_root, so a change to either changes what counts as valid for containers that
 * already exist. Failures travel as result values, and no state outlives a call.
 */
#include "custody/container.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <ctime>
#include <initializer_list>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/file_descriptor.hpp"
#include "shared/format.hpp"
#include "shared/text.hpp"
#include "shared/utc_time.hpp"
#include "shared/zip/reader.hpp"
#include "shared/zip/writer.hpp"

namespace custody {
namespace {

namespace fs = std::filesystem;
using platform::errno_text;
using shared::Json;

// stream_file and read_member_pieces each keep a buffer of this size on the stack, so raising it
// raises the stack use of whoever calls them.
constexpr std::size_t kCopyBufferBytes = 65536;
// Deeper JSON than this is not a manifest; refusing it keeps canonicalising and writing, which
// recurse, away from hostile nesting.
constexpr std::size_t kMaxManifestNesting = 64;

// ---------------------------------------------------------------------------------------------
// Merkle tree

shared::Sha256Digest hash_parts(std::initializer_list<std::span<const std::uint8_t>> parts) {
  // The parts are hashed as one run of bytes with no lengths between them. Callers must make the
  // boundaries unambiguous themselves, by a separator or by parts of fixed size.
  shared::Sha256Hasher hasher;
  for (const auto part : parts) hasher.update(part);
  return hasher.finish();
}

// The hash enters as its text, not as 32 raw bytes, so a different spelling of the same digest,
// such as upper-case hex, gives a different leaf. The separator marks where the name ends: without
// it, name "ab" with text "c" and name "a" with text "bc" would feed the hasher the same bytes.
shared::Sha256Digest merkle_leaf(std::string_view arcname, std::string_view sha256_text) {
  static constexpr std::uint8_t leaf_prefix[] = {0x00};
  static constexpr std::uint8_t separator[] = {0x0A};
  return hash_parts({leaf_prefix, shared::text_bytes(arcname), separator, shared::text_bytes(sha256_text)});
}

// Takes raw digests, so the input is always 1 + 32 + 32 = 65 bytes and needs no separator. Order
// matters: swapping left and right gives another node, which is how the root comes to depend on
// file positions.
shared::Sha256Digest merkle_node(const shared::Sha256Digest& left, const shared::Sha256Digest& right) {
  static constexpr std::uint8_t node_prefix[] = {0x01};
  return hash_parts({node_prefix, left, right});
}

// ---------------------------------------------------------------------------------------------
// Guide texts

std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Files

// Reads the open file to its end in pieces of at most 64 KiB, handing each to `consume`.
// Errors are the operating system's text or the consumer's.
template <typename Consume>
base::Status<> stream_file(int fd, Consume&& consume) {
  std::array<std::uint8_t, kCopyBufferBytes> buffer{};
  for (;;) {
    // read may return fewer bytes than asked for without being at the end, so the loop goes on
    // until it returns 0.
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A signal can interrupt the call before any byte arrives. Nothing was consumed then, so the
      // same read is simply tried again.
      if (errno == EINTR) continue;
      return base::fail(errno_text(errno));
    }
    if (n == 0) return base::Done{};
    // Only the first n bytes are fresh; the rest of the buffer may still hold an earlier piece. A
    // failing consumer stops the reading at once, and its error is handed on unchanged.
    if (auto status = consume(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n))); !status) {
      return status;
    }
  }
}

}  // namespace

// Feeds the hasher and the byte count from the same pieces, so size and digest describe the same
// bytes even if the file grows meanwhile. An empty file is no error: it gives size 0 and the
// SHA-256 of no input.
base::Result<FileHash> hash_file(const fs::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // Open and read failures share this wording, so a caller sees one message form whichever step
  // failed.
  const auto failure = [&](const std::string& why) {
    return base::fail(fmt::format("read {}: {}", shared::path_to_utf8(path), why));
  };
  if (!fd.valid()) return failure(errno_text(errno));
  shared::Sha256Hasher hasher;
  FileHash hash;
  auto read = stream_file(fd.get(), [&](std::span<const std::uint8_t> piece) -> base::Status<> {
    hasher.update(piece);
    hash.size += piece.size();
    return base::Done{};
  });
  if (!read) return failure(read.error());
  hash.digest = hasher.finish();
  return hash;
}

namespace {

// Inode numbers are unique only within one file system, so the device is needed to tell two files
// apart.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// stat follows symbolic links, so a link and the file it points to have one identity, as do two
// hard links. Comparing path strings would miss both. A path that cannot be examined gives
// nothing.
std::optional<FileIdentity> identity_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

// Why the archive may not be written at `output_path`: it is the evidence or one of the files it
// would include, which renaming the finished archive over it would destroy.
std::optional<std::string> target_conflict(const fs::path& output_path, const ContainerRequest& request) {
  const auto target = identity_of(output_path);
  // Nothing can be examined at the output path, which is the usual case of a new file, so there is
  // nothing to compare with.
  if (!target) return std::nullopt;
  // target is known to hold a value here, so a source that cannot be examined gives an empty
  // optional and compares as different rather than as a match.
  if (!request.source_path.empty() && identity_of(request.source_path) == target) return "it is the evidence file";
  for (const auto& artifact : request.artifacts) {
    if (identity_of(artifact.path) == target) {
      return fmt::format("it is the included file {}", shared::path_to_utf8(artifact.path));
    }
  }
  return std::nullopt;
}

// A new, uniquely named file beside the target that is removed again unless it is kept.
class TemporaryOutput {
 public:
  static base::Result<TemporaryOutput> create(const fs::path& target) {
    // The temporary name extends the target's own path, which puts it in the same directory.
    // rename works only within one file system, so a file in a general temporary directory might
    // not be movable over the target.
    std::string name = target.string() + ".XXXXXX.tmp";
    // mkstemps replaces the six X characters in name itself, so name holds the real path
    // afterwards. The 4 is the length of the ".tmp" suffix that must stay as it is; changing the
    // suffix means changing this number.
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) return base::fail(fmt::format("create {}: {}", shared::path_to_utf8(target), errno_text(errno)));
    return TemporaryOutput(fd, fs::path(name));
  }
  // Marks the source as kept, so that its destructor does not remove the file the new object now
  // owns. Without that, returning the object from create could delete the file straight away.
  TemporaryOutput(TemporaryOutput&& other) noexcept
      : fd_(other.fd_.release()), path_(std::move(other.path_)), kept_(std::exchange(other.kept_, true)) {}
  TemporaryOutput& operator=(TemporaryOutput&&) = delete;
  // Runs on each early return of write_container after the file was created, which is what clears
  // away a partial archive. The descriptor may still be open here; it is closed afterwards, when
  // fd_ is destroyed.
  ~TemporaryOutput() {
    if (!kept_) ::unlink(path_.c_str());
  }
  int fd() const { return fd_.get(); }

  // Flushes the file to disk, closes it and renames it over `target`.
  base::Status<> commit(const fs::path& target) {
    // The order is fixed: the data reaches the disk before the rename makes it visible under the
    // final name, so the target should not end up naming a half-written file. If fsync fails,
    // close is not reached and fd_ still owns the descriptor. Otherwise release gives up ownership
    // first, so it is not closed twice. close is checked because it too can report a write error.
    if (::fsync(fd_.get()) != 0 || ::close(fd_.release()) != 0) {
      return base::fail(fmt::format("write {}: {}", shared::path_to_utf8(path_), errno_text(errno)));
    }
    // rename replaces an existing target in one step, so a reader sees either the old file or the
    // finished one. If it fails, kept_ is still false and the destructor removes the temporary
    // file.
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      return base::fail(fmt::format("rename {} to {}: {}", shared::path_to_utf8(path_), shared::path_to_utf8(target),
                                    errno_text(errno)));
    }
    // path_ no longer names the file after the rename, so the destructor has nothing left to
    // remove.
    kept_ = true;
    return base::Done{};
  }

 private:
  TemporaryOutput(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  platform::UniqueFd fd_;
  fs::path path_;
  bool kept_ = false;
};

// Converts in UTC, so the archive's times do not depend on the time zone of the machine. struct tm
// counts years from 1900 and months from 0: 5 March 2024 arrives as tm_year 124 and tm_mon 2 and
// is passed on as 2024 and 3. A time gmtime_r cannot represent is passed on as all zeros.
shared::zip::DosDateTime dos_time_of(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  if (::gmtime_r(&seconds, &tm) == nullptr) return shared::zip::dos_time_from_utc({0, 0, 0, 0, 0, 0});
  return shared::zip::dos_time_from_utc({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
}

// Copies one artifact into a started member, hashing it on the way, and checks that it still is
// the file the manifest describes.
base::Status<> copy_artifact(shared::zip::Writer& writer, const ContainerArtifact& artifact, const FileHash& expected) {
  const std::string shown = shared::path_to_utf8(artifact.path);
  platform::UniqueFd fd(::open(artifact.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return base::fail(fmt::format("open {}: {}", shown, errno_text(errno)));
  shared::Sha256Hasher hasher;
  FileHash copied;
  auto copy = stream_file(fd.get(), [&](std::span<const std::uint8_t> piece) {
    hasher.update(piece);
    copied.size += piece.size();
    return writer.write(std::as_bytes(piece));
  });
  if (!copy) return copy;
  copied.digest = hasher.finish();
  // Compares size and digest together. The manifest is already signed with the earlier hash, so a
  // changed file cannot be accepted here; the error makes write_container return, and the
  // temporary archive is removed with it.
  if (copied != expected) {
    return base::fail(fmt::format("copy {}: the file changed after it was hashed; no container was written", shown));
  }
  return base::Done{};
}

// ---------------------------------------------------------------------------------------------
// Verifier

// True when no array or object in the text nests deeper than `limit` (strings are skipped).
bool json_nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that an escaped quote does not end the string and expose
        // the brackets after it to the count.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// Gives nullptr alike for a value that is not an object, a missing key and a member of another
// type, so callers need one test for all three. The pointer refers into object and is valid only
// while that object lives unchanged.
const Json* string_member(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return nullptr;
  const Json& member = object.at(key);
  return member.is_string() ? &member : nullptr;
}

// Step by step check of the manifest's signature: the status text on success, the reason otherwise.
base::Result<std::string> check_signature(const Json& manifest) {
  const Json* signature_text = string_member(manifest, "manifest_signature");
  // A missing signature is a status and not an error: the caller goes on to the file hashes, and
  // the word "unsigned" appears in its verdict.
  if (signature_text == nullptr) return std::string("unsigned");
  const Json* key_text = string_member(manifest, "operator_pubkey");
  if (key_text == nullptr) return base::fail("signature present but no operator_pubkey");
  const auto key_bytes = decode_base64(key_text->get_ref<const std::string&>());
  if (!key_bytes) return base::fail("operator_pubkey is not base64");
  // This must come before the copy below, which writes as many bytes as were decoded into an array
  // of fixed size.
  if (key_bytes->size() != 32) return base::fail("operator_pubkey is not 32 bytes");
  if (!is_valid_ed25519_public_key(*key_bytes)) return base::fail("operator_pubkey is not a valid key");
  Ed25519PublicKey key{};
  std::copy(key_bytes->begin(), key_bytes->end(), key.begin());
  const std::string fingerprint = container_key_fingerprint(key);
  // The stated fingerprint is optional, but if there is one it must agree with the key. The
  // verdict quotes the computed value, not the stated one.
  if (const Json* stated = string_member(manifest, "operator_pubkey_fp");
      stated != nullptr && stated->get_ref<const std::string&>() != fingerprint) {
    return base::fail("operator_pubkey_fp does not match operator_pubkey");
  }
  const auto signature = decode_base64(signature_text->get_ref<const std::string&>());
  if (!signature) return base::fail("manifest_signature is not base64");
  if (signature->size() != 64) return base::fail("manifest_signature is not 64 bytes");
  // Rebuilds the bytes from the parsed manifest, so the indentation and member order of
  // manifest.json do not affect the result. Only the signature is left out, which means the key
  // and its fingerprint are themselves covered by it.
  const auto signed_bytes = manifest_signing_bytes(manifest);
  if (!signed_bytes) return base::fail("could not rebuild canonical bytes");
  if (!verify_ed25519_signature(key, *signature, shared::text_bytes(*signed_bytes))) {
    return base::fail("signature does not verify over the manifest");
  }
  return fmt::format("signature valid (key {})", fingerprint);
}

// Reads the member to its end in 64 KiB pieces, handing each to `consume`.
template <typename Consume>
base::Status<> read_member_pieces(shared::zip::MemberReader& reader, Consume&& consume) {
  std::array<std::byte, kCopyBufferBytes> buffer{};
  for (;;) {
    auto n = reader.read(buffer);
    if (!n) return base::fail(n.error());
    if (*n == 0) return base::Done{};
    consume(std::span<const std::byte>(buffer.data(), *n));
  }
}

}  // namespace

std::string_view artifact_kind_name(ArtifactKind kind) {
  // The names are written into signed manifests, so changing one changes the signed bytes of new
  // containers. There is no default case, which lets a compiler warn about a kind without a name;
  // the return after the switch covers a value outside the enumeration.
  switch (kind) {
    case ArtifactKind::NoteExport: return "NoteExport";
    case ArtifactKind::Attachment: return "Attachment";
    case ArtifactKind::AttachmentManifest: return "AttachmentManifest";
    case ArtifactKind::Report: return "Report";
    case ArtifactKind::Log: return "Log";
  }
  return "NoteExport";
}

std::string make_container_arcname(std::size_t position, const fs::path& path) {
  const std::string last = path.filename().string();
  // The whole chain of tests is the condition of the conditional expression, so any one of them
  // selects "artifact". Checking UTF-8 here matters because the name goes into the manifest, and
  // manifest_signing_bytes fails on text that is not UTF-8.
  std::string name = last.empty() || last == "." || last == ".." || !shared::is_valid_utf8(last) ? "artifact" : last;
  std::replace(name.begin(), name.end(), '\\', '_');
  // The position keeps two files with the same last component apart, and verify_container refuses
  // archives with duplicate names. Position 3 and "a\b.txt" give "data/03_a_b.txt"; the width is a
  // minimum, so position 100 gives "data/100_" and the name.
  return fmt::format("data/{:02}_{}", position, name);
}

// write_container calls this twice, before signing without the signature and afterwards with it.
// Optional members that are not set are left out rather than written as null, because a null
// member would become part of the signed bytes.
Json manifest_to_json(const ContainerManifest& manifest) {
  Json files = Json::array();
  for (const auto& file : manifest.files) {
    files.push_back(Json{{"arcname", file.arcname},
                         {"kind", artifact_kind_name(file.kind)},
                         {"sha256", file.sha256},
                         {"size", file.size}});
  }
  Json out = Json::object();
  out["schema"] = manifest.schema;
  out["session_id"] = manifest.session_id;
  out["created_utc"] = manifest.created_utc;
  out["product"] = Json{{"id", manifest.product.id}, {"version", manifest.product.version}};
  out["source"] = Json{{"path", manifest.source.path}, {"sha256", manifest.source.sha256}};
  out["files"] = std::move(files);
  if (manifest.merkle) {
    out["merkle"] = Json{{"algorithm", manifest.merkle->algorithm},
                         {"root", manifest.merkle->root},
                         {"leaf_count", manifest.merkle->leaf_count}};
  }
  if (manifest.operator_pubkey) out["operator_pubkey"] = *manifest.operator_pubkey;
  if (manifest.operator_pubkey_fp) out["operator_pubkey_fp"] = *manifest.operator_pubkey_fp;
  if (manifest.manifest_signature) out["manifest_signature"] = *manifest.manifest_signature;
  return out;
}

// Hashes the leaves, then halves the level until one digest is left. Five leaves give levels of 5,
// 3, 2 and 1: the fifth is carried up twice and joined in the last step. A single leaf skips the
// loop, and its leaf hash is the root.
std::optional<std::string> compute_merkle_root(MerkleLeaves leaves) {
  if (leaves.empty()) return std::nullopt;
  std::vector<shared::Sha256Digest> level;
  level.reserve(leaves.size());
  for (const auto& [arcname, sha256_text] : leaves) level.push_back(merkle_leaf(arcname, sha256_text));
  while (level.size() > 1) {
    std::vector<shared::Sha256Digest> next;
    next.reserve((level.size() + 1) / 2);
    // The bound i + 1 stops before an unpaired last digest, which the next line carries up.
    for (std::size_t i = 0; i + 1 < level.size(); i += 2) next.push_back(merkle_node(level[i], level[i + 1]));
    if (level.size() % 2 == 1) next.push_back(level.back());
    level = std::move(next);
  }
  return shared::format_sha256_hex(level.front());
}

Json canonicalize_json(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    // Array elements keep their order, since that order is part of the value; only object members
    // are sorted.
    for (const auto& element : value) out.push_back(canonicalize_json(element));
    return out;
  }
  if (!value.is_object()) return value;
  // Sorts pointers, so no key or member is copied for it. For an object, items() gives references
  // to the stored keys, so the pointers stay valid as long as value does. That would not hold for
  // an array, whose index keys are made during the iteration; arrays have already returned above.
  std::vector<std::pair<const std::string*, const Json*>> members;
  members.reserve(value.size());
  for (const auto& [key, member] : value.items()) members.emplace_back(&key, &member);
  // std::string compares its characters as unsigned bytes, which is UTF-8 byte order.
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
  Json out = Json::object();
  for (const auto& [key, member] : members) out[*key] = canonicalize_json(*member);
  return out;
}

base::Result<std::string> manifest_signing_bytes(const Json& manifest) {
  Json unsigned_copy = manifest;
  // The copy leaves the caller's manifest untouched. Erasing by key throws on a value that is not
  // an object, and this line is outside the try block, so the type is tested first.
  if (unsigned_copy.is_object()) unsigned_copy.erase("manifest_signature");
  try {
    // These arguments fix the signed format: -1 writes no line breaks or indentation, false leaves
    // characters beyond ASCII as UTF-8 instead of escapes, and strict throws on invalid UTF-8
    // rather than replacing it. Changing any of them can make existing signatures fail to verify.
    return canonicalize_json(unsigned_copy).dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict);
  } catch (const Json::exception& error) {
    return base::fail(std::string(error.what()));
  }
}

// Reads nothing from disk and computes nothing: the time and root are the values the manifest
// holds, passed in so that both texts agree.
std::string render_container_readme(std::string_view created_utc, const ContainerRequest& request,
                                    const std::optional<std::string>& merkle_root) {
  std::vector<std::string> lines = {
      "TARNWICK ZARUVEROV - VERIFIABLE EXPORT CONTAINER",
      "================================================",
      "",
      fmt::format("Created (UTC):   {}", created_utc),
      fmt::format("Produced by:     {} {}", kContainerProductId, request.version),
      fmt::format("Source database: {}", shared::single_line(request.source_path)),
      fmt::format("Source SHA-256:  {}", request.source_sha256),
      "",
  };
  if (merkle_root) {
    lines.insert(lines.end(), {
                                  fmt::format("Merkle root:     {}", *merkle_root),
                                  "",
                                  "The Merkle root is one value over every file below. Any change to a",
                                  "file's content, its name, or its position changes it. HOW_TO_VERIFY.txt",
                                  "gives the exact construction; quote this value to refer to the whole",
                                  "container without listing it.",
                                  "",
                              });
  } else {
    lines.insert(lines.end(), {"Merkle root:     none - this container holds no artifact files.", ""});
  }
  lines.insert(lines.end(), {
                                "CONTENTS",
                                "  manifest.json       every file in this container with its SHA-256",
                                "  HOW_TO_VERIFY.txt   the exact commands to check those hashes",
                                "  data/               the exported artifacts",
                                "",
                                "The manifest is signed. HOW_TO_VERIFY.txt explains what the signature",
                                "does and does not establish.",
                                "",
                                "The source SHA-256 above is of the NSF database as read. It is not",
                                "recomputed by anything in this container - check it against the original",
                                "evidence file to confirm this bundle describes that database.",
                            });
  return crlf_lines(lines);
}

// Describes in words what merkle_leaf, merkle_node, compute_merkle_root and manifest_signing_bytes
// do, so a change to any of them must be made in this text too, or a recipient following it gets
// other values.
std::string render_how_to_verify(const ContainerRequest& request, const std::optional<std::string>& merkle_root) {
  std::vector<std::string> lines = {
      "HOW TO VERIFY THIS CONTAINER",
      "============================",
      "",
      "1. CHECK EACH FILE'S HASH",
      "",
      "   Extract the container, then for each entry in manifest.json compare",
      "   its \"sha256\" against the file at its \"arcname\":",
      "",
      "     Linux / macOS:  sha256sum data/<file>",
      "     Windows:        certutil -hashfile data\\<file> SHA256",
      "",
      "   A mismatch means the file changed after this container was written.",
      "",
  };
  // Number of the next section. With a Merkle root the source and signature sections are 3 and 4;
  // without one that section is left out and they become 2 and 3.
  int section = 2;
  if (merkle_root) {
    lines.insert(lines.end(), {
                                  "2. CHECK THE MERKLE ROOT",
                                  "",
                                  "   manifest.json records:",
                                  fmt::format("     {}", *merkle_root),
                                  "",
                                  "   It is a binary Merkle tree over the manifest's \"files\" array,",
                                  "   in the order they appear there. Written out:",
                                  "",
                                  "     leaf  = SHA-256( 0x00 || arcname || 0x0A || sha256_hex )",
                                  "     node  = SHA-256( 0x01 || left_32_bytes || right_32_bytes )",
                                  "",
                                  "   arcname and sha256_hex are their UTF-8/ASCII bytes as they appear",
                                  "   in the manifest; left and right are raw 32-byte digests, not hex.",
                                  "   A level with an odd number of nodes promotes the last one",
                                  "   UNCHANGED to the next level - it is not duplicated, because",
                                  "   duplicating it would let two different file lists share a root.",
                                  "   The 0x00 and 0x01 prefixes keep a leaf from ever being read as an",
                                  "   internal node.",
                                  "",
                                  "   WHAT IT IS FOR: quoting one value instead of a list of hashes.",
                                  "   It adds no assurance over checking the hashes in step 1 - the",
                                  "   signature already covers the whole list. If the root and the",
                                  "   individual hashes ever disagree, trust step 1.",
                                  "",
                              });
    ++section;
  }
  lines.insert(lines.end(), {
                                fmt::format("{}. CHECK THE SOURCE DATABASE", section),
                                "",
                                "   manifest.json records the source NSF as:",
                                fmt::format("     {}", shared::single_line(request.source_path)),
                                fmt::format("     {}", request.source_sha256),
                                "",
                                "   Hash the original evidence file the same way and compare.",
                                "",
                                fmt::format("{}. CHECK THE MANIFEST SIGNATURE", section + 1),
                                "",
                                "   manifest.json carries operator_pubkey (base64 Ed25519 public key),",
                                "   operator_pubkey_fp (first 32 hex chars of its SHA-256) and",
                                "   manifest_signature (base64 Ed25519 signature).",
                                "",
                                "   The signed bytes are the manifest as compact JSON with the",
                                "   \"manifest_signature\" key REMOVED and all object keys sorted",
                                "   alphabetically at every level. Rebuild exactly those bytes, then:",
                                "",
                                "     ed25519_verify(operator_pubkey, manifest_signature, those_bytes)",
                                "",
                                "   WHAT THE SIGNATURE ESTABLISHES: that the manifest, including every",
                                "   file hash in it, has not been altered since it was signed.",
                                "",
                                "   WHAT IT DOES NOT ESTABLISH: that the signer is who they say they",
                                "   are. The public key travels inside the container, so it attests to",
                                "   itself. Treat the fingerprint as an identifier to correlate against",
                                "   other containers from the same examiner, not as proof of identity.",
                            });
  return crlf_lines(lines);
}

base::Result<ContainerSummary> write_container(const fs::path& output_path, const ContainerRequest& request,
                                               const ContainerClock& clock) {
  // Checked before any file is read, because the key is dereferenced further down and no container
  // is written without a signature.
  if (request.signing_key == nullptr) return base::fail("sign the manifest: no signing key");
  ContainerManifest manifest;
  manifest.session_id = request.session_id;
  manifest.created_utc = shared::format_rfc3339_utc(clock());
  manifest.product.version = request.version;
  // The path need not be valid UTF-8. Converting it here keeps such a path from making the strict
  // JSON writer fail when the signed bytes are built.
  manifest.source = {shared::utf8_lossy(request.source_path), request.source_sha256};

  // Hash pass: each artifact streamed once; its hash is checked again while it is copied.
  std::vector<FileHash> hashes;
  std::vector<std::pair<std::string, std::string>> leaves;
  for (const auto& artifact : request.artifacts) {
    auto hash = hash_file(artifact.path);
    if (!hash) return base::fail(hash.error());
    const std::string hex = shared::format_sha256_hex(hash->digest);
    // files, leaves and hashes grow together in artifact order. The copy loop relies on this to
    // find each hash by index, and the Merkle root relies on it to match the order of the
    // manifest's list.
    manifest.files.push_back({artifact.arcname, artifact.kind, hex, hash->size});
    leaves.emplace_back(artifact.arcname, hex);
    hashes.push_back(*hash);
  }
  const auto root = compute_merkle_root(leaves);
  // With no artifacts there is no root, so the member stays absent and the guides are rendered
  // without their Merkle sections.
  if (root) manifest.merkle = ContainerMerkle{.root = *root, .leaf_count = leaves.size()};

  const SigningKey& key = *request.signing_key;
  // The key and fingerprint must be set before the signed bytes are built. The verifier removes
  // only the signature, so adding them later would make it rebuild different bytes.
  manifest.operator_pubkey = encode_base64(key.public_key());
  manifest.operator_pubkey_fp = container_key_fingerprint(key.public_key());
  const auto signed_bytes = manifest_signing_bytes(manifest_to_json(manifest));
  if (!signed_bytes) return base::fail(signed_bytes.error());
  manifest.manifest_signature = encode_base64(key.sign(*signed_bytes));
  // Rendered again now that the signature is in place. The indented text differs from the compact
  // signed bytes, which does no harm because the verifier puts the parsed manifest into canonical
  // form first.
  const std::string manifest_text = shared::dump_json_pretty(manifest_to_json(manifest));
  const std::string readme = render_container_readme(manifest.created_utc, request, root);
  const std::string guide = render_how_to_verify(request, root);

  // Comes before the temporary file is created, so a refused target leaves nothing behind in its
  // directory.
  if (const auto conflict = target_conflict(output_path, request)) {
    return base::fail(fmt::format("create {}: {}", shared::path_to_utf8(output_path), *conflict));
  }
  auto output = TemporaryOutput::create(output_path);
  if (!output) return base::fail(output.error());
  // The sink works on the descriptor that output owns. Being declared later, the sink and the
  // writer are destroyed first, while output still exists.
  shared::zip::FdSink sink(output->fd());
  shared::zip::Writer writer(sink, dos_time_of(clock()));
  for (const auto& [name, text] : {std::pair<const char*, const std::string*>{"README.txt", &readme},
                                   {"manifest.json", &manifest_text},
                                   {"HOW_TO_VERIFY.txt", &guide}}) {
    if (auto added = writer.add_member(name, std::as_bytes(std::span(*text))); !added) return base::fail(added.error());
  }
  for (std::size_t i = 0; i < request.artifacts.size(); ++i) {
    const auto& artifact = request.artifacts[i];
    auto copied = writer.begin_member(artifact.arcname);
    // Each step runs only if the one before it succeeded, so the first error is the one reported.
    // hashes[i] is the hash from the first pass for this same artifact.
    if (copied) copied = copy_artifact(writer, artifact, hashes[i]);
    if (copied) copied = writer.end_member();
    if (!copied) return base::fail(copied.error());
  }
  // finish must come before commit, as a ZIP's central directory is written last and commit closes
  // the descriptor.
  if (auto finished = writer.finish(); !finished) return base::fail(finished.error());
  if (auto committed = output->commit(output_path); !committed) return base::fail(committed.error());

  std::error_code error;
  // The overload with an error code reports a failure as a value instead of throwing out of a
  // function that returns results.
  const std::uintmax_t size = fs::file_size(output_path, error);
  if (error) return base::fail(error.message());
  return ContainerSummary{output_path, request.artifacts.size(), size, *manifest.operator_pubkey_fp, root};
}

std::optional<std::string> merkle_root_from_manifest_files(const Json& files) {
  if (!files.is_array() || files.empty()) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> leaves;
  for (const auto& element : files) {
    const Json* arcname = string_member(element, "arcname");
    const Json* sha256 = string_member(element, "sha256");
    // One malformed entry voids the whole root: skipping it would compute a root over a shorter
    // list than the manifest states.
    if (arcname == nullptr || sha256 == nullptr) return std::nullopt;
    leaves.emplace_back(arcname->get<std::string>(), sha256->get<std::string>());
  }
  return compute_merkle_root(leaves);
}

// Problems with the archive, the manifest or its signature end the check at once, since the file
// list means little without them. From there on problems are collected, so one verdict names every
// file that failed.
std::string verify_container(const fs::path& path) {
  auto source = shared::zip::open_file_source(path);
  if (!source) return "FAILED: cannot open " + shared::path_to_utf8(path);
  // Two members of one name would let an extracting tool show a different file from the one
  // checked here, so such an archive is not read as a container.
  auto archive = shared::zip::Archive::open(*source);
  if (!archive || !archive->duplicate_names().empty()) return "FAILED: not a readable ZIP container";

  const auto manifest_index = archive->find("manifest.json");
  if (!manifest_index) return "FAILED: no manifest.json in this container";
  // The limit, 32 << 20 or 33,554,432 bytes, matters because this member is gathered into one
  // string in memory, unlike the artifacts, which are only streamed.
  auto manifest_reader = archive->open_member(*manifest_index, kMaxManifestBytes);
  if (!manifest_reader) return "FAILED: no manifest.json in this container";
  std::string manifest_text;
  if (!read_member_pieces(*manifest_reader, [&](std::span<const std::byte> piece) {
         manifest_text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
       })) {
    return "FAILED: manifest.json could not be read";
  }

  const auto invalid = [](std::string_view reason) { return fmt::format("FAILED: manifest signature invalid - {}", reason); };
  // Must run before the text is parsed and handed to the recursive canonicalize_json. A manifest
  // made by manifest_to_json nests three deep, counting the outer object, the "files" array and
  // one entry, so the limit leaves ample room.
  if (!json_nesting_within(manifest_text, kMaxManifestNesting)) return invalid("manifest is not valid JSON");
  const auto parsed = shared::parse_json_strict(manifest_text);
  if (!parsed) return invalid("manifest is not valid JSON");
  const Json& manifest = *parsed;
  if (!manifest.is_object()) return invalid("manifest is not a JSON object");
  const auto status = check_signature(manifest);
  if (!status) return invalid(status.error());

  const auto files = manifest.find("files");
  if (files == manifest.end() || !files->is_array()) return "FAILED: manifest has no files array";

  std::uint64_t matched = 0;
  std::vector<std::string> problems;
  for (const auto& element : *files) {
    const Json* arcname_json = string_member(element, "arcname");
    const Json* recorded = string_member(element, "sha256");
    if (arcname_json == nullptr || recorded == nullptr) {
      problems.emplace_back("malformed manifest entry");
      continue;
    }
    const std::string& arcname = arcname_json->get_ref<const std::string&>();
    const auto index = archive->find(arcname);
    std::optional<shared::zip::MemberReader> reader;
    if (index) {
      // No size limit is needed because the content passes through a fixed buffer. A member that
      // exists but cannot be opened leaves reader empty and is reported in the same words as a
      // missing one.
      if (auto opened = archive->open_member(*index, UINT64_MAX)) reader.emplace(std::move(*opened));
    }
    if (!reader) {
      problems.push_back(fmt::format("{}: listed in the manifest but not in the archive", arcname));
      continue;
    }
    shared::Sha256Hasher hasher;
    if (!read_member_pieces(*reader, [&](std::span<const std::byte> piece) {
          hasher.update({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
        })) {
      problems.push_back(fmt::format("{}: unreadable", arcname));
    } else if (shared::format_sha256_hex(hasher.finish()) == recorded->get_ref<const std::string&>()) {
      ++matched;
    } else {
      problems.push_back(fmt::format("{}: hash mismatch", arcname));
    }
  }

  std::string merkle_note;
  const auto merkle = manifest.find("merkle");
  // string_member also copes with a "merkle" that is not an object. A missing root is only noted
  // in the verdict and is not a problem, as a container without files has none.
  const Json* stated_root = merkle != manifest.end() ? string_member(*merkle, "root") : nullptr;
  if (stated_root == nullptr) {
    merkle_note = "; no merkle root in this manifest";
  } else {
    const std::string& stated = stated_root->get_ref<const std::string&>();
    // Recomputed from the names and hashes the manifest lists, not from the hashes of the members
    // just read. A changed member therefore shows up as a hash mismatch, while a disagreement here
    // means the list and the root do not belong together. A stated root beside an empty list
    // counts as a problem, because nothing can be recomputed.
    const auto recomputed = merkle_root_from_manifest_files(*files);
    if (!recomputed) {
      problems.emplace_back("merkle root present but the file list could not be read");
    } else if (*recomputed == stated) {
      merkle_note = fmt::format("; merkle root {} recomputed and matches", stated);
    } else {
      problems.push_back(fmt::format(
          "merkle root disagrees with the file list: manifest says {}, the files give {}", stated,
          *recomputed));
    }
  }

  // The signature status appears in both verdicts, the Merkle note only in the good one. With
  // three matching files and one altered one, the second form reads "3 files matched, 1 problems:"
  // followed by that file's name and "hash mismatch".
  if (problems.empty()) return fmt::format("OK: {}; {} files match their recorded hashes{}", *status, matched, merkle_note);
  return fmt::format("FAILED: {}; {} files matched, {} problems: {}", *status, matched, problems.size(),
                     fmt::join(problems, "; "));
}

}  // namespace custody
