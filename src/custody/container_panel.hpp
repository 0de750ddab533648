#pragma once
// The CONTAINER tool: which files of the session go into a verifiable container, building one at
// a path chosen in a save dialog, and verifying any container chosen in an open dialog. The model
// below decides and writes; draw_container_panel only draws it and reports the clicks.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "custody/container.hpp"
#include "platform/evidence_file.hpp"
#include "platform/file_dialogs.hpp"
#include "ui/palette.hpp"

namespace custody {

struct ContainerBuildStatus {
  bool failed = false;
  std::string text;
};

struct ContainerPanelState {
  bool open = true;  // the title row's Close button clears it
  std::optional<ContainerBuildStatus> last_build;
  std::optional<std::string> last_verdict;
};

// What the shell hands the panel each frame besides the session's artifacts.
struct ContainerPanelInput {
  std::string session_id;
  std::string evidence_path;    // as text; empty when none is open
  std::string evidence_sha256;  // 64 lower-case hex digits
  std::vector<std::filesystem::path> segments;  // the evidence's custody segments; empty when unbound
  const SigningKey* signing_key = nullptr;      // the run's session_signing_key
  // The open evidence, checked for changes before a container is built; none when nothing is open.
  const platform::FileBytes* evidence = nullptr;
};

// Whether the file's metadata can be read now.
bool artifact_exists(const std::filesystem::path& path);

// The files of the next container, in archive order: the included artifacts of the open evidence
// that exist, then its custody segments that exist (kind Log). Positions count only the files taken.
std::vector<ContainerArtifact> collect_container_artifacts(const std::vector<SessionArtifact>& artifacts,
                                                           const ContainerPanelInput& input);

// BUILD CONTAINER: asks where, builds and stores the outcome; gives what was written, or none when
// the examiner cancelled or the build failed.
std::optional<ContainerSummary> build_container(ContainerPanelState& state, platform::FileDialogs& dialogs,
                                                     const std::vector<SessionArtifact>& artifacts,
                                                     const ContainerPanelInput& input,
                                                     const ContainerClock& clock = std::chrono::system_clock::now);

// CHOOSE A CONTAINER TO VERIFY: asks which and stores the verdict; a cancel changes nothing.
void verify_chosen_container(ContainerPanelState& state, platform::FileDialogs& dialogs);

// The panel; gives the path of the container written in this frame.
std::optional<std::filesystem::path> draw_container_panel(const ui::Palette& palette, ContainerPanelState& state,
                                                std::vector<SessionArtifact>& artifacts,
                                                const ContainerPanelInput& input, platform::FileDialogs& dialogs);

}  // namespace custody
