// evidence-run container DATABASE OUTDIR [--artifact KIND:PATH]...: BUILD CONTAINER over the given
// session artifacts and the custody log to OUTDIR/container.zip, then its verification.

#include <chrono>

#include "app/central_view.hpp"
#include "custody/container_panel.hpp"
#include "shared/text.hpp"
#include "subcommand.hpp"

namespace evidence_run {
namespace {

custody::ArtifactKind parse_kind(std::string_view name) {
  using custody::ArtifactKind;
  for (ArtifactKind kind : {ArtifactKind::NoteExport, ArtifactKind::Attachment, ArtifactKind::AttachmentManifest,
                            ArtifactKind::Report, ArtifactKind::Log}) {
    if (custody::artifact_kind_name(kind) == name) return kind;
  }
  throw Failure("--artifact: unknown kind " + std::string(name) +
                " (NoteExport, Attachment, AttachmentManifest, Report or Log)");
}

int run_container(Arguments& args) {
  const std::string database = args.positional("DATABASE");
  const std::filesystem::path outdir = make_output_folder(args.positional("OUTDIR"));
  const std::vector<std::string> artifacts = args.options("artifact");
  args.finish();

  Session session;
  session.open(database);
  app::App& app = session.app();
  for (const std::string& artifact : artifacts) {
    const std::size_t colon = artifact.find(':');
    if (colon == std::string::npos) throw Failure("--artifact needs KIND:PATH, got " + artifact);
    app::record_artifact(app.session_artifacts, artifact.substr(colon + 1), parse_kind(artifact.substr(0, colon)),
                         app.evidence_sha256);
  }

  const auto start = std::chrono::steady_clock::now();
  session.dialogs().answer(outdir / "container.zip");
  const auto summary = custody::build_container(app.container_panel, session.dialogs(), app.session_artifacts,
                                                app::container_panel_input(app));
  if (!summary) throw Failure(app.container_panel.last_build ? app.container_panel.last_build->text : "cancelled");
  app::CentralAction action;
  action.container_written = summary->output_path;
  app::carry_out_central_actions(app, std::move(action));
  const std::string verdict = custody::verify_container(summary->output_path);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  Summary()
      .add("container", shared::path_to_utf8(summary->output_path))
      .add("files", summary->file_count)
      .add("bytes", summary->byte_size)
      .add("key_fingerprint", summary->key_fingerprint)
      .add("merkle_root", summary->merkle_root.value_or("none"))
      .add("verdict", verdict)
      .add_ms("ms", ms)
      .print();
  if (!verdict.starts_with("OK: ")) throw Failure(verdict);
  return 0;
}

}  // namespace

static const Registration kContainer{"container", "DATABASE OUTDIR [--artifact KIND:PATH]...", run_container};

}  // namespace evidence_run
