/*
 * Chooses the files of a container, has one built at a path picked in a dialog, and has an
 * existing one verified. A build passes its gates in order: dialog answer, unchanged evidence,
 * signing key, then the write; a failure at one of them puts its reason in last_build and gives
 * none. The caller keeps the state between calls, so an outcome stays until a later attempt
 * replaces it.
 */
#include "custody/container_panel.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "custody/tool_identity.hpp"
#include "shared/text.hpp"
#include "shared/utc_time.hpp"

namespace custody {

bool artifact_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<ContainerArtifact> collect_container_artifacts(const std::vector<SessionArtifact>& artifacts,
                                                           const ContainerPanelInput& input) {
  std::vector<ContainerArtifact> taken;
  for (const SessionArtifact& artifact : artifacts) {
    // Evidence and tick are tested first, so the file system is asked only about artifacts that
    // could be taken.
    if (!made_from_evidence(artifact, input.evidence_sha256) || !artifact.include || !artifact_exists(artifact.path)) {
      continue;
    }
    // The size before the push is the file's position, and it runs on through the segments: with A
    // and C taken and B missing, A gets 0, C gets 1 and the first existing segment gets 2.
    taken.push_back({make_container_arcname(taken.size(), artifact.path), artifact.path, artifact.kind});
  }
  for (const auto& segment : input.segments) {
    if (!artifact_exists(segment)) continue;
    taken.push_back({make_container_arcname(taken.size(), segment), segment, ArtifactKind::Log});
  }
  return taken;
}

std::optional<ContainerSummary> build_container(ContainerPanelState& state, platform::FileDialogs& dialogs,
                                                     const std::vector<SessionArtifact>& artifacts,
                                                     const ContainerPanelInput& input, const ContainerClock& clock) {
  const platform::DialogRequest request{
      "Save verifiable container",
      {{"ZIP container", {"zip"}}},
      fmt::format("tarnwick-nsf-export-{}.zip", shared::format_utc_stamp(clock()))};
  const auto chosen = dialogs.save_file(request);
  // An ok result without a path is a cancel, which leaves last_build as it was; a dialog error is
  // handled separately below.
  if (chosen.ok() && !*chosen) return std::nullopt;
  if (!chosen.ok()) {
    state.last_build = ContainerBuildStatus{true, "could not show the save dialog: " + chosen.error()};
    return std::nullopt;
  }
  // A container vouches for the evidence hash it names: never build one over evidence that changed.
  if (input.evidence != nullptr) {
    if (auto unchanged = input.evidence->check_unchanged(); !unchanged.ok()) {
      state.last_build = ContainerBuildStatus{true, unchanged.error()};
      return std::nullopt;
    }
  }
  if (input.signing_key == nullptr) {
    state.last_build = ContainerBuildStatus{true, "no signing key is available; no container was written"};
    return std::nullopt;
  }
  // The files are collected after the dialog has closed, so one deleted while it was open is left
  // out.
  const ContainerRequest container{input.session_id, input.evidence_path, input.evidence_sha256,
                                   std::string(kToolVersion), collect_container_artifacts(artifacts, input),
                                   input.signing_key};
  const auto written = write_container(**chosen, container, clock);
  if (!written.ok()) {
    state.last_build = ContainerBuildStatus{true, written.error()};
    return std::nullopt;
  }
  state.last_build = ContainerBuildStatus{
      false, fmt::format("Wrote {} - {} files, {} bytes, signed with key {}, merkle root {}",
                         shared::path_to_utf8(written->output_path), written->file_count, written->byte_size,
                         written->key_fingerprint, written->merkle_root.value_or("none (no files)"))};
  return std::move(*written);
}

void verify_chosen_container(ContainerPanelState& state, platform::FileDialogs& dialogs) {
  const auto chosen = dialogs.open_file({"Select a container to verify", {{"ZIP container", {"zip"}}}, ""});
  if (!chosen.ok()) {
    state.last_verdict = "FAILED: could not show the open dialog: " + chosen.error();
    return;
  }
  // The first star opens the dialog result, the second the optional path that this test has shown
  // to be set.
  if (*chosen) state.last_verdict = verify_container(**chosen);
}

}  // namespace custody
