// The ATTACHMENTS and YARA views drawn headless over the attachment fixture database: what each
// state shows, keys and clicks, the saves and the scan with their custody entries.

#include <gtest/gtest.h>

#include <imgui.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/app.hpp"
#include "app/open_evidence.hpp"
#include "custody/chain_log.hpp"
#include "harness/gui_harness.hpp"
#include "shared/file_io.hpp"
#include "shared/scan_cache.hpp"
#include "support/attachment_fixture.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"

namespace {

using gui_test::find_by_tooltip;
using gui_test::find_item;
namespace fs = std::filesystem;

class FakeTexture final : public attachments::Texture {
 public:
  void* id() const override { return nullptr; }
};

class AttachmentsFrame : public ::testing::Test {
 protected:
  AttachmentsFrame() : harness_(ImVec2(1280, 2400)), app_(app::App::create(dialogs_)) {
    app_.textures = [this](std::string_view name, const attachments::DecodedImage&) {
      textures_made_.emplace_back(name);
      return std::make_shared<FakeTexture>();
    };
    const std::vector<std::uint8_t> bytes = test_support::build_attachment_fixture();
    evidence_path_ = home_.root() / "fixture.nsf";
    std::ofstream(evidence_path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    app::open_evidence_file(app_, evidence_path_);
    harness_.mouse_leaves();
    frame();  // the top panel sizes itself to its content in its first frame
  }

  const ui::DrawTrace& frame() { return harness_.frame([this] { app_.update({}); }); }
  const ui::DrawTrace& click(const ui::TracedItem& item) {
    const ui::TracedItem copy = item;
    const ui::DrawTrace& trace = harness_.click(copy, [this] { app_.update({}); });
    harness_.mouse_leaves();
    return trace;
  }
  const ui::DrawTrace& key(ImGuiKey k) {
    harness_.press_key(k);
    return frame();
  }

  // Frames until the inventory has arrived.
  const ui::DrawTrace& scanned() {
    app_.select_tool(app::Tool::Attachments);
    for (int i = 0; i < 500 && !app_.attachments.inventory_present; ++i) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(app_.attachments.inventory_present);
    return frame();
  }

  std::vector<custody::CustodyEntry> entries(std::string_view action) const {
    std::vector<custody::CustodyEntry> found;
    for (const fs::path& segment : custody::list_custody_segments(app_.evidence_sha256)) {
      for (auto& entry : custody::read_custody_entries(segment)) {
        if (entry.action == action) found.push_back(std::move(entry));
      }
    }
    return found;
  }

  const ui::TracedItem* row_named(const ui::DrawTrace& trace, std::string_view name) {
    for (const ui::TracedItem& item : trace.items) {
      if (item.tooltip == "attachment-row" && item.text.find(name) != std::string::npos) return &item;
    }
    return nullptr;
  }

  test_support::ScratchHome home_;
  gui_test::GuiHarness harness_;
  test_support::ScriptedFileDialogs dialogs_;
  app::App app_;
  fs::path evidence_path_;
  std::vector<std::string> textures_made_;
};

TEST_F(AttachmentsFrame, InventoryListsRowsWithTheirBadgesAndIsRecorded) {
  const ui::DrawTrace& trace = scanned();
  EXPECT_NE(find_item(trace, "8 attachments, 681 B of content"), nullptr);
  EXPECT_NE(find_item(trace, "\u2022 1 named a file the rich-text stream carries no bytes of - content not recovered, "
                             "not empty"),
            nullptr);
  EXPECT_NE(find_item(trace, "\u2022 1 whose content contradicts their extension"), nullptr);
  EXPECT_NE(find_item(trace, "8 listed"), nullptr);
  const ui::TracedItem* mismatch = row_named(trace, "invoice.pdf");
  ASSERT_NE(mismatch, nullptr);
  EXPECT_EQ(mismatch->text, "0x0000002C  invoice.pdf" + std::string(29, ' ') + "       210 B  zip [ext mismatch]");
  EXPECT_EQ(mismatch->color, ui::make_palette(app_.theme).warning);
  const ui::TracedItem* lost = row_named(trace, "lost.bin");
  ASSERT_NE(lost, nullptr);
  EXPECT_TRUE(lost->text.ends_with("0 B  - [no content]"));
  // The 300-character name is cut in its middle to 40 characters, its end and extension kept.
  EXPECT_NE(row_named(trace, std::string(13, 'n') + "\u2026" + std::string(22, 'n') + ".txt"), nullptr);
  EXPECT_EQ(entries("ATTACHMENT_SCAN").size(), 1u);
  EXPECT_EQ(entries("ATTACHMENT_SCAN")[0].detail, "8 catalogued, 1 name-only");

  // A new open shows the cached inventory at once, with its banner and no scan.
  app::open_evidence_file(app_, evidence_path_);
  app_.select_tool(app::Tool::Attachments);
  const ui::DrawTrace& cached = frame();
  EXPECT_FALSE(app_.attachments.receiver.has_value());
  EXPECT_NE(find_item(cached, "8 attachments, 681 B of content"), nullptr);
  const ui::TracedItem* rescan = find_item(cached, "Re-scan");
  ASSERT_NE(rescan, nullptr);
  EXPECT_EQ(rescan->tooltip, "Discard the cache and read the database again");
  click(*rescan);
  EXPECT_FALSE(fs::exists(*shared::make_scan_cache_path(app_.evidence_sha256, "attachments", "all")));
}

TEST_F(AttachmentsFrame, WhileAScanRunsOnlyItsProgressShowsAndCancelRaisesTheFlag) {
  auto [job, ends] = shared::make_worker_job<attachments::AttachmentScanEvent>();
  app_.attachments.receiver.emplace(std::move(job));
  app_.attachments.notes_total = 6;
  app_.select_tool(app::Tool::Attachments);
  ends.sender.send(attachments::AttachmentScanProgress{0, 6, 0});
  const ui::DrawTrace& trace = frame();
  EXPECT_NE(find_item(trace, "Scanning attachments - 0 of 6 notes, 0 found"), nullptr);
  EXPECT_EQ(find_item(trace, "SAVE ALL LISTED"), nullptr);
  click(*find_item(trace, "Cancel"));
  EXPECT_TRUE(ends.cancel->load());
}

TEST_F(AttachmentsFrame, SelectingAPictureShowsItsFactsPictureAndBytes) {
  scanned();
  click(*row_named(harness_.last(), "image_1.png"));
  const ui::DrawTrace& trace = frame();
  EXPECT_NE(find_item(trace, "0x00000020 (#0 in note)"), nullptr);
  EXPECT_NE(find_item(trace, "Embedded image"), nullptr);
  EXPECT_NE(find_item(trace, "75 B (75 bytes)"), nullptr);
  EXPECT_NE(find_item(trace, "RENDERED IMAGE"), nullptr);
  EXPECT_NE(find_item(trace, "8 x 8 decoded as png. This is an interpretation of the stored bytes by this build's "
                             "decoder, not the bytes themselves - those are below, and the SHA-256 above is over them."),
            nullptr);
  EXPECT_EQ(textures_made_, (std::vector<std::string>{"attachment-32-0"}));
  EXPECT_NE(find_item(trace, "FIRST 75 BYTES"), nullptr);
  EXPECT_NE(find_item(trace, "STATIC ANALYSIS"), nullptr);
  EXPECT_NE(find_item(trace, "Nothing was flagged. That is not a finding of safety - it means no check here matched."),
            nullptr);

  // The name-only row: facts, the warning and the actions only; it cannot be saved.
  click(*row_named(trace, "lost.bin"));
  const ui::DrawTrace& lost = frame();
  EXPECT_EQ(find_item(lost, "RENDERED IMAGE"), nullptr);
  EXPECT_EQ(find_item(lost, "STATIC ANALYSIS"), nullptr);
  EXPECT_EQ(find_item(lost, "Entropy (first bytes)"), nullptr);
  EXPECT_FALSE(find_item(lost, "Save this file")->enabled);
  EXPECT_FALSE(app_.attachments.rendered_image.has_value());

  // The ZIP named .pdf states the mismatch; its findings are drawn at the default text size in the
  // colour of their severity.
  click(*row_named(lost, "invoice.pdf"));
  const ui::DrawTrace& disguised = frame();
  EXPECT_NE(find_item(disguised, "\u26A0 Extension says .pdf but the content is zip. Mislabelled or deliberately "
                                 "disguised - both are worth noting."),
            nullptr);
  const ui::Palette palette = ui::make_palette(ui::Theme::Dark);
  const std::pair<std::string_view, ui::Color> severities[] = {{"[CRITICAL] ", palette.danger},
                                                               {"[WARNING] ", palette.warning},
                                                               {"[UNEXAMINED] ", palette.warning},
                                                               {"[INFO] ", palette.secondary_text}};
  std::size_t finding_lines = 0;
  for (const ui::TracedItem& item : disguised.items) {
    for (const auto& [word, colour] : severities) {
      if (!item.text.starts_with(word)) continue;
      ++finding_lines;
      EXPECT_EQ(item.color, colour) << item.text;
      EXPECT_EQ(item.size, palette.text_body) << item.text;
    }
  }
  EXPECT_GT(finding_lines, 0u);
}

TEST_F(AttachmentsFrame, KeysMoveAmongListedRowsAndAHiddenSelectionStays) {
  scanned();
  key(ImGuiKey_DownArrow);
  EXPECT_EQ(app_.attachments.selected, 0u);
  key(ImGuiKey_End);
  EXPECT_EQ(app_.attachments.selected, 7u);
  // A filter that hides the selected row keeps it selected and shown; the next key goes to the
  // first listed row.
  app_.attachments.filter_text = "  .TXT ";
  app_.attachments.rows_changed = true;
  EXPECT_NE(find_item(frame(), "3 listed"), nullptr);
  app_.attachments.filter_text = " PNG";
  app_.attachments.rows_changed = true;
  const ui::DrawTrace& filtered = frame();
  EXPECT_NE(find_item(filtered, "1 listed"), nullptr);
  EXPECT_EQ(app_.attachments.selected, 7u);
  EXPECT_NE(find_item(filtered, "0x00000034 (#0 in note)"), nullptr);  // its detail stays
  key(ImGuiKey_DownArrow);
  EXPECT_EQ(app_.attachments.selected, 0u);

  app_.attachments.filter_text.clear();
  app_.attachments.mismatches_only = true;
  app_.attachments.rows_changed = true;
  frame();
  EXPECT_EQ(app_.attachments.listed, (std::vector<std::size_t>{5}));
}

TEST_F(AttachmentsFrame, KeyboardBringsTheHundredthRowIntoTheTable) {
  scanned();
  for (ui::Theme theme : {ui::Theme::Dark, ui::Theme::Light}) {
    if (app_.theme != theme) app_.toggle_theme();
    std::vector<attachments::StoredAttachment> rows(150, app_.attachments.rows[7]);
    app_.attachments.rows = rows;
    app_.attachments.selected = 98;
    app_.attachments.rows_changed = true;
    frame();
    key(ImGuiKey_DownArrow);
    frame();
    const float pitch = attachments::kAttachmentRowHeight + ImGui::GetStyle().ItemSpacing.y;
    EXPECT_EQ(app_.attachments.selected, 99u);
    EXPECT_FLOAT_EQ(app_.attachments.table_offset, 100 * pitch - attachments::kAttachmentTableHeight);
    key(ImGuiKey_Home);
    frame();
    EXPECT_FLOAT_EQ(app_.attachments.table_offset, 0);
  }
}

TEST_F(AttachmentsFrame, SavesAreRecordedAsSaveAttachmentAndArtifacts) {
  scanned();
  const fs::path folder = home_.root() / "saved";
  fs::create_directories(folder);
  dialogs_.answer(folder);
  click(*find_item(harness_.last(), "SAVE ALL LISTED"));
  frame();
  EXPECT_EQ(dialogs_.asked().back().request.title, "Save attachments to folder");
  const auto saves = entries("SAVE_ATTACHMENT");
  ASSERT_EQ(saves.size(), 8u);
  EXPECT_EQ(saves.back().target, (folder / "attachments.sha256.csv").string());
  EXPECT_EQ(app_.session_artifacts.back().kind, custody::ArtifactKind::AttachmentManifest);
  EXPECT_EQ(app_.session_artifacts.front().kind, custody::ArtifactKind::Attachment);

  // One file: the cleaned name is proposed; the evidence file itself is refused.
  click(*row_named(harness_.last(), "a:b?.txt"));
  dialogs_.answer(evidence_path_);
  click(*find_item(frame(), "Save this file"));
  EXPECT_EQ(dialogs_.asked().back().request.file_name, "a_b_.txt");
  EXPECT_TRUE(app_.attachments.save_status->is_error);
  EXPECT_EQ(entries("SAVE_ATTACHMENT").size(), 8u);
  const fs::path one = home_.root() / "one.txt";
  dialogs_.answer(one);
  click(*find_item(frame(), "Save this file"));
  EXPECT_EQ(app_.attachments.save_status->text, "Saved " + one.string());
  EXPECT_TRUE(app_.attachments.handler_status.has_value());
  EXPECT_EQ(entries("SAVE_ATTACHMENT").back().target, one.string());
}

TEST_F(AttachmentsFrame, YaraSectionGatesScansAndOpensNotes) {
  app_.select_tool(app::Tool::Yara);
  EXPECT_NE(find_item(frame(), "Load a ruleset to scan."), nullptr);
  const fs::path rules = home_.root() / "rules.yar";
  std::ofstream(rules) << "rule Gif : picture { meta: kind = \"gif\" condition: uint32be(0) == 0x47494638 }\n";
  dialogs_.answer(rules);
  click(*find_item(harness_.last(), "LOAD RULE FILE"));
  const ui::DrawTrace& gated = frame();
  EXPECT_NE(find_item(gated, "RULESET"), nullptr);
  EXPECT_NE(find_item(gated, "1 from 1 file(s)"), nullptr);
  EXPECT_NE(find_item(gated, "Run the ATTACHMENTS inventory first - this scans what that found."), nullptr);
  EXPECT_EQ(find_item(gated, "SCAN ALL"), nullptr);

  scanned();
  app_.select_tool(app::Tool::Yara);
  const ui::DrawTrace& ready = frame();
  const ui::TracedItem* scan = find_item(ready, "SCAN ALL");
  ASSERT_NE(scan, nullptr);
  EXPECT_EQ(scan->tooltip, "Scan every attachment, every non-note record, and every carved candidate that has bytes "
                           "to scan.");
  click(*scan);
  const ui::DrawTrace& result = frame();
  // Seven attachments with bytes and the five object records the RRV table names: twelve scanned.
  EXPECT_NE(find_item(result, "\u25CF 12 scanned, 1 could not be scanned, 1 with hits"), nullptr);
  EXPECT_NE(find_item(result, "[NOT SCANNED] 0x00000024  lost.bin  - no bytes to scan"), nullptr);
  const ui::TracedItem* hit = find_item(result, "[HIT] 0x00000020  image_2.gif  rule Gif (default) [picture]");
  ASSERT_NE(hit, nullptr);
  EXPECT_NE(find_item(result, "        kind = String(\"gif\")"), nullptr);
  const auto scans = entries("YARA_SCAN");
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_EQ(scans[0].detail, rules.string() + " (1 rules from 1 file(s), sha256 " + app_.yara.ruleset->sha256 +
                                 ") - 12 scanned, 1 unscannable, 1 with hits");
  click(*hit);
  EXPECT_FALSE(app_.tool_views.shown(app::Tool::Yara));
  EXPECT_EQ(app_.list.selected_note, 0u);
}

}  // namespace
