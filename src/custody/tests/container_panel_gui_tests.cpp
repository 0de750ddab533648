// The CONTAINER tool drawn headless, with scripted dialogs, over files in a scratch folder.
#include <gtest/gtest.h>

#include <imgui.h>

#include <string>

#include "custody/container_panel.hpp"
#include "custody_test_support.hpp"
#include "harness/gui_harness.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "ui/theme.hpp"

namespace {

using custody::ArtifactKind;
using custody::SessionArtifact;
using gui_test::find_item;
namespace fs = std::filesystem;

class ContainerPanelView : public ::testing::Test {
 protected:
  void SetUp() override {
    auto key = custody::session_signing_key();
    ASSERT_TRUE(key.ok());
    input_.session_id = "0123456789ab";
    input_.evidence_path = "/cases/evidence.nsf";
    input_.evidence_sha256 = custody_test::kEvidence;
    input_.signing_key = *key;
  }

  // Three artifacts written in the scratch folder, and the bound log's segment 1.
  void with_session_files() {
    for (const char* name : {"a.eml", "b.pdf", "c.html"}) {
      custody_test::write_text(bound_.home.root() / name, std::string("content of ") + name);
    }
    artifacts_ = {{bound_.home.root() / "a.eml", ArtifactKind::NoteExport, true, custody_test::kEvidence},
                  {bound_.home.root() / "b.pdf", ArtifactKind::Attachment, true, custody_test::kEvidence},
                  {bound_.home.root() / "c.html", ArtifactKind::Report, true, custody_test::kEvidence}};
    input_.segments = {bound_.segment(1)};
  }

  const ui::DrawTrace& frame() { return harness_.frame([&] { draw(); }); }

  void click(const std::string& text) {
    const ui::TracedItem* item = find_item(frame(), text);
    ASSERT_NE(item, nullptr) << text;
    harness_.click(*item, [&] { draw(); });
  }

  void draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1200, 2000));
    ImGui::Begin("container");
    written_ = custody::draw_container_panel(palette_, state_, artifacts_, input_, dialogs_);
    ImGui::End();
  }

  std::string row_text(std::size_t i) const {
    const auto& a = artifacts_[i];
    std::string kind(custody::artifact_kind_name(a.kind));
    kind.resize(20, ' ');
    return kind + "  " + a.path.string();
  }

  custody_test::BoundLog bound_;
  gui_test::GuiHarness harness_;
  ui::Palette palette_ = ui::make_palette(ui::Theme::Dark);
  custody::ContainerPanelState state_;
  custody::ContainerPanelInput input_;
  std::vector<SessionArtifact> artifacts_;
  test_support::ScriptedFileDialogs dialogs_;
  std::optional<fs::path> written_;
};

TEST_F(ContainerPanelView, NothingToBundleShowsNoButtonAtAll) {
  const ui::DrawTrace& trace = frame();
  EXPECT_NE(find_item(trace, "Nothing to bundle yet. Export notes, save attachments or generate a report first."), nullptr);
  for (const auto& item : trace.items) {
    if (item.kind == ui::TracedItem::Kind::Button) {
      EXPECT_EQ(item.text, "Close");
    }
  }
  EXPECT_EQ(find_item(trace, "CHOOSE A CONTAINER TO VERIFY"), nullptr);
}

TEST_F(ContainerPanelView, SegmentsAloneAreBundledFromPositionZeroAndThePathComesBackOnce) {
  bound_.append("MARK");
  input_.segments = {bound_.segment(1)};
  const ui::DrawTrace& trace = frame();
  for (const char* heading : {"VERIFIABLE CONTAINER", "ARTIFACTS", "VERIFY A CONTAINER"}) {
    const ui::TracedItem* item = find_item(trace, heading);
    ASSERT_NE(item, nullptr) << heading;
    EXPECT_EQ(item->color, palette_.accent) << heading;
  }
  EXPECT_NE(find_item(trace, "The chain-of-custody log (1 segment(s)) is always included."), nullptr);
  EXPECT_TRUE(find_item(trace, "BUILD CONTAINER")->enabled);

  const fs::path zip = bound_.home.root() / "out.zip";
  dialogs_.answer(zip);
  click("BUILD CONTAINER");
  ASSERT_EQ(written_, zip);
  EXPECT_EQ(dialogs_.asked().back().request.title, "Save verifiable container");
  EXPECT_TRUE(dialogs_.asked().back().request.file_name.starts_with("tarnwick-nsf-export-"));
  frame();
  EXPECT_FALSE(written_.has_value());
  ASSERT_TRUE(state_.last_build && !state_.last_build->failed);
  EXPECT_TRUE(state_.last_build->text.starts_with("Wrote " + zip.string() + " - 1 files, "));

  const auto taken = custody::collect_container_artifacts(artifacts_, input_);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].arcname, "data/00_" + bound_.segment(1).filename().string());
  EXPECT_EQ(taken[0].kind, ArtifactKind::Log);
}

TEST_F(ContainerPanelView, UntickedAndMissingArtifactsTakeNoPosition) {
  with_session_files();
  click("include " + row_text(1));  // the check box of the second artifact
  EXPECT_FALSE(artifacts_[1].include);
  fs::remove(artifacts_[2].path);
  artifacts_.push_back({bound_.home.root() / "d.csv", ArtifactKind::AttachmentManifest, true, custody_test::kEvidence});
  custody_test::write_text(artifacts_[3].path, "d");

  const ui::DrawTrace& trace = frame();
  const ui::TracedItem* missing_row = find_item(trace, row_text(2));
  ASSERT_NE(missing_row, nullptr);
  EXPECT_EQ(missing_row->color, palette_.warning);
  EXPECT_EQ(find_item(trace, "(missing)")->color, palette_.warning);
  EXPECT_FALSE(find_item(trace, "include " + row_text(2))->enabled);
  EXPECT_TRUE(find_item(trace, "include " + row_text(3))->enabled);
  const ui::TracedItem* warning = find_item(
      trace, "\u26A0 1 artifacts no longer exist on disk and cannot be bundled. They are listed rather than dropped so "
             "their absence is visible.");
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->color, palette_.warning);

  const auto taken = custody::collect_container_artifacts(artifacts_, input_);
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].arcname, "data/00_a.eml");
  EXPECT_EQ(taken[1].arcname, "data/01_d.csv");
  EXPECT_EQ(taken[2].arcname, "data/02_" + bound_.segment(1).filename().string());
}

// Files another evidence of the run wrote are neither offered nor bundled; alone they leave nothing to
// bundle.
TEST_F(ContainerPanelView, ArtifactsOfAnotherEvidenceAreLeftOut) {
  const std::string other(64, 'b');
  custody_test::write_text(bound_.home.root() / "other.eml", "other");
  artifacts_ = {{bound_.home.root() / "other.eml", ArtifactKind::NoteExport, true, other}};
  EXPECT_NE(find_item(frame(), "Nothing to bundle yet. Export notes, save attachments or generate a report first."),
            nullptr);

  with_session_files();
  artifacts_.insert(artifacts_.begin(), {bound_.home.root() / "other.eml", ArtifactKind::NoteExport, true, other});
  const ui::DrawTrace& trace = frame();
  EXPECT_EQ(find_item(trace, "include " + row_text(0)), nullptr);
  EXPECT_NE(find_item(trace, "include " + row_text(1)), nullptr);
  const auto taken = custody::collect_container_artifacts(artifacts_, input_);
  ASSERT_EQ(taken.size(), 4u);
  EXPECT_EQ(taken[0].arcname, "data/00_a.eml");
  EXPECT_EQ(taken[3].kind, ArtifactKind::Log);
}

TEST_F(ContainerPanelView, CancelledDialogsChangeNothing) {
  with_session_files();
  state_.last_build = custody::ContainerBuildStatus{true, "earlier failure"};
  state_.last_verdict = "FAILED: earlier";
  dialogs_.cancel();
  click("BUILD CONTAINER");
  EXPECT_FALSE(written_.has_value());
  dialogs_.cancel();
  click("CHOOSE A CONTAINER TO VERIFY");
  EXPECT_EQ(state_.last_build->text, "earlier failure");
  EXPECT_EQ(state_.last_verdict, "FAILED: earlier");
  EXPECT_NE(find_item(harness_.last(), "\u26A0 earlier failure"), nullptr);
}

TEST_F(ContainerPanelView, OnlyASignedOkVerdictShowsInTheSuccessColour) {
  with_session_files();
  const std::pair<std::string, bool> verdicts[] = {
      {"OK: signed by key 0123; 3 files match their recorded hashes", true},
      {"OK: unsigned; 3 files match their recorded hashes", false},
      {"FAILED: not a readable ZIP container", false},
      {"O", false},
  };
  for (const auto& [verdict, success] : verdicts) {
    state_.last_verdict = verdict;
    const ui::TracedItem* line = find_item(frame(), verdict);
    ASSERT_NE(line, nullptr) << verdict;
    EXPECT_EQ(line->color, success ? palette_.success : palette_.warning) << verdict;
  }
}

}  // namespace
