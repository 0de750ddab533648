#pragma once
// The verifiable container: one ZIP archive holding files the session produced, a signed manifest
// that lists each with its SHA-256 and size, a Merkle root over that list, and two plain-text
// guides that let a recipient check everything with standard tools.
//
// Archive layout, in member order: "README.txt", "manifest.json", "HOW_TO_VERIFY.txt", then one
// "data/NN_name" member per included file. Every member is deflated at level 6, carries a UTF-8
// name and one modification time; there is no ZIP64. The signature is Ed25519 over the canonical
// compact JSON of the manifest without its top-level "manifest_signature".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "custody/signing_key.hpp"
#include "shared/format.hpp"
#include "shared/json_file.hpp"

namespace custody {

inline constexpr std::string_view kContainerSchema = "tarnwick-verifiable-container/v1";
inline constexpr std::string_view kMerkleAlgorithm = "tarnwick-merkle/v1";
inline constexpr std::string_view kContainerProductId = "tarnwick-rid-azorad";

// The largest "manifest.json" the verifier reads. A manifest lists at most 65,535 members (the
// archive has no ZIP64), each well under 512 bytes, so real manifests stay far below this.
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{32} << 20;

// A file's SHA-256 and length, read in 64 KiB pieces so that a file of any size costs one buffer.
struct FileHash {
  shared::Sha256Digest digest{};
  std::uint64_t size = 0;
  bool operator==(const FileHash&) const = default;
};
// Fails with "read {path}: {system error}".
base::Result<FileHash> hash_file(const std::filesystem::path& path);

// What an included file is; stored in the manifest by name.
enum class ArtifactKind { NoteExport, Attachment, AttachmentManifest, Report, Log };
std::string_view artifact_kind_name(ArtifactKind kind);

// The member name of the file at `position` (counted from 0) among the included files:
// "data/", the position with at least two digits, "_", and the path's last component with "/"
// and "\" made "_" ("artifact" when the path has no last component or it is not UTF-8).
std::string make_container_arcname(std::size_t position, const std::filesystem::path& path);

// One entry of the manifest's "files".
struct ContainerFile {
  std::string arcname;
  ArtifactKind kind = ArtifactKind::NoteExport;
  std::string sha256;  // 64 lower-case hex digits
  std::uint64_t size = 0;
};

struct ContainerProduct {
  std::string id{kContainerProductId};
  std::string version;
};

struct ContainerSource {
  std::string path;    // the evidence path as text
  std::string sha256;  // the evidence hash
};

struct ContainerMerkle {
  std::string algorithm{kMerkleAlgorithm};
  std::string root;
  std::uint64_t leaf_count = 0;
};

// The content of "manifest.json". The three signature members are set together or not at all.
struct ContainerManifest {
  std::string schema{kContainerSchema};
  std::string session_id;
  std::string created_utc;
  ContainerProduct product;
  ContainerSource source;
  std::vector<ContainerFile> files;
  std::optional<ContainerMerkle> merkle;  // absent when there are no files
  std::optional<std::string> operator_pubkey;
  std::optional<std::string> operator_pubkey_fp;
  std::optional<std::string> manifest_signature;
};

// The manifest as a JSON object, members in the order "manifest.json" holds them.
shared::Json manifest_to_json(const ContainerManifest& manifest);

// Pairs of (arcname, sha256 text) in "files" order.
using MerkleLeaves = std::span<const std::pair<std::string, std::string>>;

// The Merkle root as 64 lower-case hex digits, or nothing for no leaves. A leaf is
// SHA-256(0x00 || arcname || 0x0A || sha256 text); a node SHA-256(0x01 || left || right); a level
// with an odd count carries its last node up unchanged.
std::optional<std::string> compute_merkle_root(MerkleLeaves leaves);

// The same value with the members of every object, at every depth, ordered by the UTF-8 bytes of
// their keys.
shared::Json canonicalize_json(const shared::Json& value);

// The signed bytes: the manifest without its top-level "manifest_signature", canonical and
// compact. Fails only for a value that cannot be written as JSON (a string that is not UTF-8).
base::Result<std::string> manifest_signing_bytes(const shared::Json& manifest);

// The key fingerprint containers carry: the same 32 hex digits custody seals carry.
inline std::string container_key_fingerprint(const Ed25519PublicKey& public_key) {
  return format_key_fingerprint(public_key);
}

// A file the session wrote, in the order of writing, and whether the next container takes it. The
// session may open several evidence files one after another: each file is credited to the evidence
// that was open when it was written, and only that evidence's report and container take it.
struct SessionArtifact {
  std::filesystem::path path;
  ArtifactKind kind = ArtifactKind::NoteExport;
  bool include = true;  // set when the entry is made; the container panel's check box changes it
  std::string evidence_sha256;  // of the evidence open when it was written; empty when none was
};

// Whether the file was written from the evidence with this SHA-256 (64 lower-case hex digits).
inline bool made_from_evidence(const SessionArtifact& artifact, std::string_view evidence_sha256) {
  return artifact.evidence_sha256 == evidence_sha256;
}

// One file to include.
struct ContainerArtifact {
  std::string arcname;
  std::filesystem::path path;
  ArtifactKind kind = ArtifactKind::NoteExport;
};

struct ContainerRequest {
  std::string session_id;
  std::string source_path;    // the evidence path as the session opened it, as text
  std::string source_sha256;  // the evidence hash
  std::string version;        // the product version
  std::vector<ContainerArtifact> artifacts;  // in archive order
  const SigningKey* signing_key = nullptr;   // the run's session_signing_key
};

struct ContainerSummary {
  std::filesystem::path output_path;
  std::uint64_t file_count = 0;
  std::uint64_t byte_size = 0;  // the finished archive's size on disk
  std::string key_fingerprint;
  std::optional<std::string> merkle_root;
};

using ContainerClock = std::function<std::chrono::system_clock::time_point()>;

// Hashes every artifact, builds and signs the manifest, and writes the archive. The archive is
// written to a new file beside `output_path` and renamed over it only once it is complete, so an
// existing file there survives every failure; the partial file is removed. Refused: a target that
// is one of the artifacts or the evidence file (same device and inode), and an artifact that no
// longer has the hash taken in the first pass when it is copied (the file changed meanwhile).
base::Result<ContainerSummary> write_container(const std::filesystem::path& output_path,
                                               const ContainerRequest& request,
                                               const ContainerClock& clock = std::chrono::system_clock::now);

// "README.txt" and "HOW_TO_VERIFY.txt": UTF-8, every line ending in CR LF. Control characters in
// the evidence path are shown as their Unicode control pictures (and U+0085, U+2028 and U+2029 as
// U+FFFD), so that no path can start a line of its own.
std::string render_container_readme(std::string_view created_utc, const ContainerRequest& request,
                                    const std::optional<std::string>& merkle_root);
std::string render_how_to_verify(const ContainerRequest& request, const std::optional<std::string>& merkle_root);

// The Merkle root of the (arcname, sha256) pairs of the "files" elements, or nothing when there
// are none or any element is not an object holding both as strings.
std::optional<std::string> merkle_root_from_manifest_files(const shared::Json& files);

// Checks a container's signature, each listed member's hash and the Merkle root, and gives one
// verdict line beginning "OK: " or "FAILED: ". Never fails; reads only the container, member by
// member in 64 KiB pieces, and the manifest up to kMaxManifestBytes. An archive in which two
// members share a name is not a readable container: an extracting tool could keep the one that
// was not checked.
std::string verify_container(const std::filesystem::path& path);

}  // namespace custody
