#include <gtest/gtest.h>

#include <imgui.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "app/app.hpp"
#include "app/central_view.hpp"
#include "app/desktop_window.hpp"
#include "app/note_save.hpp"
#include "app/report_view.hpp"
#include "custody/container_panel.hpp"
#include "exports/report_panel.hpp"
#include "shared/zip/reader.hpp"
#include "shared/zip/source.hpp"
#include "harness/gui_harness.hpp"
#include <fmt/format.h>

#include "custody/chain_log.hpp"
#include "shared/format.hpp"
#include "support/corpus.hpp"
#include "support/export_fixture.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"
#include "ui/fonts.hpp"
#include "ui/theme.hpp"

namespace {

using gui_test::find_by_tooltip;
using gui_test::find_item;

const char* const kToolHoverTexts[] = {
    "Search every note: field values, decoded bodies and attachment names",
    "Export notes and attachments to PST or JSONL with a SHA-256 manifest",
    "Inventory every attachment with its SHA-256; save one or all",
    "Correspondent graph from the sender and recipient fields",
    "Note activity histogram by modified, created or posted date",
    "Scan for note records enumeration never reached (deleted notes)",
    "Records the RRV table points at that are not notes",
    "Send Tarnwick a diagnostic report about this database",
    "Search several databases at once - one per custodian",
    "Scan attachments against your own YARA rules",
    "Bundle this session's exports into one signed, verifiable ZIP",
    "Generate an HTML examination report with a SHA-256 sidecar",
};
constexpr const char* kOpenFileHover = "Open an NSF / NTF / NSG / mail.box file.";
constexpr const char* kCustodyHover = "Every action recorded against this evidence file, and its signature";

// The program's frame driven headless: the App built as at start, frames with scripted input.
class Frame {
 public:
  // One frame first: the top panel sizes itself to its content in its first frame.
  explicit Frame(ImVec2 display = ImVec2(1280, 800)) : harness_(display), app_(app::App::create(dialogs_)) { frame(); }

  // The pointer off the window, and frames until the rail has collapsed again.
  void settle_away_from_rail() {
    harness_.mouse_leaves();
    frame();
    frame();
  }

  app::App& app() { return app_; }
  test_support::ScriptedFileDialogs& dialogs() { return dialogs_; }
  gui_test::GuiHarness& harness() { return harness_; }

  // The input the next frame receives besides the toolkit's.
  void drop(std::vector<platform::DroppedItem> items) { pending_.dropped = std::move(items); }

  std::function<void()> body() {
    return [this] { app_.update(std::exchange(pending_, {})); };
  }
  const ui::DrawTrace& frame() { return harness_.frame(body()); }
  const ui::DrawTrace& click(const ui::TracedItem& item) { return harness_.click(item, body()); }

  // Clicks the item that carries this hover text in the current frame.
  const ui::DrawTrace& click_tooltip(std::string_view hover) {
    const ui::TracedItem* item = find_by_tooltip(harness_.last(), hover);
    EXPECT_NE(item, nullptr) << hover;
    const ui::TracedItem copy = *item;
    return click(copy);
  }

 private:
  test_support::ScratchHome home_;  // settings are read from a private folder
  gui_test::GuiHarness harness_;
  test_support::ScriptedFileDialogs dialogs_;
  app::App app_;
  app::FrameInput pending_;
};

void make_identified(app::App& app) {
  app.identification = app::Identified{1024};
  app.evidence_bytes = platform::make_file_bytes(std::vector<std::uint8_t>(4096, 0));
  app.size_on_disk = 4096;
}

TEST(Frame, StartsDarkWithTheOpenScreenAndAnEmptyStatusBar) {
  Frame f;
  const ui::DrawTrace& trace = f.frame();
  EXPECT_EQ(f.app().theme, ui::Theme::Dark);
  EXPECT_EQ(f.app().custody.session_id.size(), 12u);
  EXPECT_FALSE(f.app().custody.evidence_sha256);  // no evidence bound before the first open
  EXPECT_NE(find_item(trace, "OPEN AN NSF DATABASE"), nullptr);
  EXPECT_NE(find_item(trace, "OR DRAG-AND-DROP an .nsf file anywhere on this window."), nullptr);
  EXPECT_NE(find_item(trace, "No archive loaded"), nullptr);
  EXPECT_NE(find_by_tooltip(trace, "Switch to light theme"), nullptr);
}

TEST(Frame, WithoutAnIdentifiedFileOnlyOpenCustodyAndPinRespond) {
  Frame f;
  f.harness().mouse_leaves();
  const ui::DrawTrace trace = f.frame();
  for (const char* hover : kToolHoverTexts) {
    const ui::TracedItem* entry = find_by_tooltip(trace, hover);
    ASSERT_NE(entry, nullptr) << hover;
    EXPECT_FALSE(entry->enabled) << hover;
    EXPECT_EQ(entry->color, ui::make_palette(ui::Theme::Dark).muted_text);
    f.click(*entry);
    f.settle_away_from_rail();
  }
  EXPECT_FALSE(f.app().warning_notice);
  EXPECT_FALSE(f.app().tool_views.selected());
  for (const char* hover : {kOpenFileHover, kCustodyHover, "Pin rail open"}) {
    EXPECT_TRUE(find_by_tooltip(trace, hover)->enabled) << hover;
  }
  f.click_tooltip(kCustodyHover);
  EXPECT_EQ(f.app().tool_views.selected(), app::Tool::CustodyLog);
}

TEST(Frame, IdentifiedFileEnablesTheToolsAndGuardsWarn) {
  Frame f;
  make_identified(f.app());
  f.harness().mouse_leaves();
  const ui::DrawTrace trace = f.frame();
  for (const char* hover : kToolHoverTexts) EXPECT_TRUE(find_by_tooltip(trace, hover)->enabled) << hover;
  f.click_tooltip(kToolHoverTexts[0]);
  EXPECT_EQ(f.app().warning_notice, "Open an NSF before searching.");
  const ui::DrawTrace& shown = f.frame();
  EXPECT_NE(find_item(shown, "\xE2\x9A\xA0  Open an NSF before searching."), nullptr);
  // The status bar names the loaded file's size; with no path there is no name.
  EXPECT_NE(find_item(shown, "4.0 KB"), nullptr);
}

TEST(Frame, CollapsedRailShowsIconsWithHoverTexts) {
  Frame f;
  f.harness().mouse_leaves();
  const ui::DrawTrace& trace = f.frame();
  const ui::TracedItem* carve = find_by_tooltip(trace, kToolHoverTexts[5]);
  const ui::TracedItem* records = find_by_tooltip(trace, kToolHoverTexts[6]);
  ASSERT_TRUE(carve && records);
  EXPECT_EQ(carve->text, ui::icon_text(0xE4A6));
  EXPECT_EQ(records->text, carve->text);
  EXPECT_EQ(carve->width, 40);
  EXPECT_EQ(find_by_tooltip(trace, kToolHoverTexts[1])->text, find_by_tooltip(trace, kToolHoverTexts[11])->text);
  EXPECT_EQ(find_by_tooltip(trace, kToolHoverTexts[7])->text, find_by_tooltip(trace, kToolHoverTexts[8])->text);
  EXPECT_EQ(find_item(trace, "CARVE"), nullptr);
}

TEST(Frame, RailExpandsOneFrameAfterThePointerEnters) {
  Frame f;
  f.harness().mouse_leaves();
  f.frame();
  f.harness().move_mouse(20, 300);
  EXPECT_EQ(find_by_tooltip(f.frame(), kOpenFileHover)->width, 40);
  const ui::DrawTrace& expanded = f.frame();
  EXPECT_EQ(find_by_tooltip(expanded, kOpenFileHover)->width, 176);
  EXPECT_NE(find_item(expanded, "OPEN FILE"), nullptr);
  f.harness().mouse_leaves();
  f.frame();
  EXPECT_EQ(find_by_tooltip(f.frame(), kOpenFileHover)->width, 40);
}

TEST(Frame, PinnedRailStaysExpandedAndThePinSwaps) {
  Frame f;
  f.frame();
  f.click_tooltip("Pin rail open");
  EXPECT_TRUE(f.app().rail_pinned);
  f.harness().mouse_leaves();
  f.frame();
  const ui::DrawTrace& trace = f.frame();
  EXPECT_EQ(find_by_tooltip(trace, kOpenFileHover)->width, 176);
  EXPECT_EQ(find_by_tooltip(trace, "Pin rail open"), nullptr);
  EXPECT_EQ(find_by_tooltip(trace, "Collapse rail")->text, ui::icon_text(0xE138));
}

TEST(Frame, ChoosingAToolClearsTheSelectedNote) {
  Frame f;
  make_identified(f.app());
  f.app().list.rows.resize(5);
  f.app().list.selected_note = 3;
  f.app().select_tool(app::Tool::Records);
  f.app().list.selected_note = 3;
  f.frame();
  f.click_tooltip(kToolHoverTexts[0]);  // FIND IN NSF
  EXPECT_EQ(f.app().tool_views.selected(), app::Tool::Search);
  EXPECT_FALSE(f.app().tool_views.shown(app::Tool::Records));
  EXPECT_FALSE(f.app().list.selected_note);
}

TEST(Frame, NoticesStandInfoLeftOfWarningAndDismissSeparately) {
  Frame f;
  f.app().warning_notice = "Cannot open x.bin";
  f.app().info_notice = "Exported 3 notes";
  f.harness().mouse_leaves();
  f.frame();
  const ui::DrawTrace trace = f.frame();
  const ui::TracedItem* warning = find_item(trace, "\xE2\x9A\xA0  Cannot open x.bin");
  const ui::TracedItem* info = find_item(trace, "\xE2\x97\x8F  Exported 3 notes");
  ASSERT_TRUE(warning && info);
  EXPECT_LT(info->x, warning->x);
  EXPECT_EQ(warning->color, ui::make_palette(ui::Theme::Dark).danger);
  EXPECT_EQ(info->color, ui::make_palette(ui::Theme::Dark).accent);
  // Each dismiss button lies left of its own label; the warning's is the rightmost one.
  const ui::TracedItem* warning_dismiss = nullptr;
  for (const ui::TracedItem& item : trace.items) {
    if (item.tooltip == "Dismiss" && (!warning_dismiss || item.x > warning_dismiss->x)) warning_dismiss = &item;
  }
  ASSERT_NE(warning_dismiss, nullptr);
  EXPECT_LT(warning_dismiss->x, warning->x);
  EXPECT_GT(warning_dismiss->x, info->x);
  f.click(*warning_dismiss);
  EXPECT_FALSE(f.app().warning_notice);
  EXPECT_EQ(f.app().info_notice, "Exported 3 notes");
}

TEST(Frame, ThemeToggleOffersTheOtherTheme) {
  Frame f;
  f.frame();
  f.click_tooltip("Switch to light theme");
  EXPECT_EQ(f.app().theme, ui::Theme::Light);
  const ImVec4 window = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  const ImVec4 light = ui::to_imvec4(ui::make_palette(ui::Theme::Light).raised_surface);
  EXPECT_TRUE(window.x == light.x && window.y == light.y && window.z == light.z);
  const ui::DrawTrace& trace = f.frame();
  EXPECT_EQ(find_by_tooltip(trace, "Switch to light theme"), nullptr);
  ASSERT_NE(find_by_tooltip(trace, "Switch to dark theme"), nullptr);
  f.click_tooltip("Switch to dark theme");
  EXPECT_EQ(f.app().theme, ui::Theme::Dark);
}

// The window's wait for input before its next frame. A notice in a script not drawn before is
// drawn from a face in its first frame (drawn, as the examiner's frames are, with no trace
// watching), so the window waits after it; a frame that drew characters before they were made (as
// a toolkit widget that does not ask first would) is followed at once by one that draws them, after
// which the window waits again.
TEST(Frame, AFrameThatDrewUnmadeCharactersIsFollowedAtOnce) {
  Frame f;
  const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  f.harness().record_draws(false);
  f.frame();
  ASSERT_EQ(app::input_wait(f.app(), ui::font_atlas_outdated(atlas)), 0.25);
  const std::string armenian = "\u0540\u0561\u0575\u0565\u0580\u0565\u0576";
  f.app().info_notice = armenian;
  f.frame();
  EXPECT_EQ(app::input_wait(f.app(), ui::font_atlas_outdated(atlas)), 0.25);
  ui::request_glyphs_after_drawing("\u0531\u0532", ui::find_font(ui::Family::Proportional, 13));
  EXPECT_EQ(app::input_wait(f.app(), ui::font_atlas_outdated(atlas)), std::nullopt);
  f.frame();
  EXPECT_EQ(app::input_wait(f.app(), ui::font_atlas_outdated(atlas)), 0.25);
  // Worker messages taken in are followed at once too; a running job is looked at within 100 ms.
  f.app().worker_repaint = {true, true};
  EXPECT_EQ(app::input_wait(f.app(), false), std::nullopt);
  f.app().worker_repaint = {false, true};
  EXPECT_EQ(app::input_wait(f.app(), false), 0.1);
}

TEST(Frame, EscapeClosesTheAboutWindow) {
  Frame f;
  f.frame();
  f.click(*find_item(f.harness().last(), "About"));
  EXPECT_TRUE(f.app().about.open);
  EXPECT_NE(find_item(f.frame(), "Tarnwick Zaruverov RID Azorad"), nullptr);
  f.harness().press_key(ImGuiKey_Escape);
  f.frame();
  EXPECT_FALSE(f.app().about.open);
  EXPECT_EQ(find_item(f.frame(), "Tarnwick Zaruverov RID Azorad"), nullptr);
}

TEST(Frame, DroppedFilesOpenTheFirstWithAPath) {
  struct Case {
    std::vector<platform::DroppedItem> items;
    std::optional<std::filesystem::path> opened;
  };
  const Case cases[] = {
      {{{std::nullopt}, {"/cases/second.nsf"}}, "/cases/second.nsf"},
      {{{"/cases/a.nsf"}, {"/cases/b.nsf"}}, "/cases/a.nsf"},
      {{{std::nullopt}}, std::nullopt},
  };
  for (const Case& c : cases) {
    Frame f;
    f.drop(c.items);
    f.frame();
    EXPECT_EQ(f.app().evidence_path, c.opened);
    EXPECT_TRUE(f.dialogs().asked().empty());
  }
}

// A file dropped in the frame in which OPEN FILE is activated is opened first; the dialog follows
// and a file chosen there replaces it.
TEST(Frame, DropIsOpenedBeforeTheOpenFileDialog) {
  for (bool choose : {false, true}) {
    Frame f;
    f.harness().mouse_leaves();
    const ui::TracedItem open_entry = *find_by_tooltip(f.frame(), kOpenFileHover);
    if (choose) {
      f.dialogs().answer(std::filesystem::path("/cases/chosen.nsf"));
    } else {
      f.dialogs().cancel();
    }
    f.harness().move_mouse(open_entry.x + 5, open_entry.y + 5);
    f.frame();
    f.harness().set_left_button(true);
    f.frame();
    f.harness().set_left_button(false);
    f.drop({{"/cases/dropped.nsf"}});
    f.frame();
    EXPECT_EQ(f.dialogs().asked().size(), 1u);
    EXPECT_EQ(f.app().evidence_path, std::filesystem::path(choose ? "/cases/chosen.nsf" : "/cases/dropped.nsf"));
  }
}

TEST(Frame, OpenScreenButtonOpensTheChosenFile) {
  Frame f;
  f.dialogs().answer(std::filesystem::path("/cases/names.nsf"));
  f.harness().mouse_leaves();
  const ui::DrawTrace trace = f.frame();
  const ui::TracedItem* button = find_item(trace, ui::icon_text(0xE236) + "  OPEN FILE\xE2\x80\xA6");
  ASSERT_NE(button, nullptr);
  f.click(*button);
  ASSERT_EQ(f.dialogs().asked().size(), 1u);
  EXPECT_EQ(f.dialogs().asked()[0].kind, platform::DialogKind::OpenFile);
  EXPECT_EQ(f.app().evidence_path, std::filesystem::path("/cases/names.nsf"));
}



// A real mail database dropped on the window: the note list, the keys, a note's detail and the
// identification view, frame by frame.
TEST(FrameNotes, DroppedDatabaseListsItsNotesAndShowsTheSelectedNote) {
  REQUIRE_CORPUS(corpus);
  Frame f;
  f.harness().mouse_leaves();
  f.drop({{corpus / "eviskum__MFAQS-notes__hfinn.nsf"}});
  f.frame();
  const ui::DrawTrace list = f.frame();
  const std::size_t notes = f.app().note_list->size();
  ASSERT_GT(notes, 0u);
  EXPECT_NE(find_item(list, std::to_string(notes) + " NOTES VERIFIED"), nullptr);
  EXPECT_NE(find_item(list, "FILE IDENTIFICATION"), nullptr);
  EXPECT_NE(find_item(list, "NOTE ENUMERATION"), nullptr);
  ASSERT_FALSE(f.app().list.listed_rows.empty());

  // Every class listed, not only documents.
  const ui::TracedItem* documents_only = find_item(list, "Documents only");
  ASSERT_NE(documents_only, nullptr);
  f.click(*documents_only);
  EXPECT_FALSE(f.app().list.documents_only);
  const ui::DrawTrace all = f.frame();
  EXPECT_EQ(f.app().list.listed_rows.size(), notes);

  // The first listed row, clicked: the detail of that note, decoded once for the selection.
  const notes::NoteRow& first = f.app().list.rows[f.app().list.listed_rows.front()];
  const ui::TracedItem* row = find_by_tooltip(all, first.unid);
  ASSERT_NE(row, nullptr);
  f.click(*row);
  EXPECT_EQ(f.app().list.selected_note, f.app().list.listed_rows.front());
  const ui::DrawTrace detail = f.frame();
  const auto& view = std::get<notes::NoteDetail>(*f.app().selected_note_cache.view);
  EXPECT_EQ(view.facts.at(0).value, fmt::format("0x{:08X}", first.note_id));
  EXPECT_NE(find_item(detail, view.heading), nullptr);
  EXPECT_NE(find_item(detail, fmt::format("FIELDS  ({} of {} items recovered, {} text)", view.present, view.declared,
                                          view.text_items)),
            nullptr);
  EXPECT_NE(find_item(detail, first.unid), nullptr);
  EXPECT_NE(find_item(detail, "SENDER AUTHENTICATION"), nullptr);
  const auto* cached = &*f.app().selected_note_cache.view;
  f.frame();
  EXPECT_EQ(&*f.app().selected_note_cache.view, cached);

  // Down moves to the next listed row; End to the last.
  f.harness().press_key(ImGuiKey_DownArrow);
  f.frame();
  EXPECT_EQ(f.app().list.selected_note, f.app().list.listed_rows.at(1));
  f.harness().press_key(ImGuiKey_End);
  f.frame();
  EXPECT_EQ(f.app().list.selected_note, f.app().list.listed_rows.back());

  // M marks the selected note and records it; the row then carries the mark.
  f.harness().press_key('M');
  f.frame();
  EXPECT_EQ(f.app().list.marks.marked_unids.size(), 1u);
  EXPECT_NE(find_item(f.frame(), "1 marked"), nullptr);

  // The panel's Mark listed and Clear, each recorded in this evidence's custody log.
  f.click_tooltip("mark-listed");
  f.frame();
  EXPECT_EQ(f.app().list.marks.marked_unids.size(), notes);
  f.click_tooltip("clear-marks");
  EXPECT_TRUE(f.app().list.marks.marked_unids.empty());
  std::vector<std::string> details;
  for (const custody::CustodyEntry& e :
       custody::read_custody_entries(custody::make_custody_log_path(f.app().evidence_sha256))) {
    details.push_back(e.action + " " + e.detail);
  }
  ASSERT_GE(details.size(), 3u);
  EXPECT_EQ(details[details.size() - 2], "MARK " + std::to_string(notes - 1) + " notes marked");
  EXPECT_EQ(details.back(), "UNMARK " + std::to_string(notes) + " notes unmarked (cleared)");
}

// A copy of hfinn.nsf dropped as the evidence, so that a wrongly allowed write could not harm the
// corpus, with its one document (a mail with an attachment) selected.
std::filesystem::path open_copy_and_select_the_mail(Frame& f, const std::filesystem::path& corpus) {
  f.harness().mouse_leaves();
  const std::filesystem::path home = std::getenv("APPDATA");
  std::filesystem::create_directories(home);
  const std::filesystem::path evidence = home / "hfinn.nsf";
  std::filesystem::copy_file(corpus / "eviskum__MFAQS-notes__hfinn.nsf", evidence);
  f.drop({{evidence}});
  f.frame();
  EXPECT_EQ(f.app().list.listed_rows.size(), 1u);
  if (!f.app().list.listed_rows.empty()) f.app().list.selected_note = f.app().list.listed_rows.front();
  return evidence;
}

TEST(FrameNotes, BodyAttachmentIsSavedWhereChosenAndNeverOverTheEvidence) {
  REQUIRE_CORPUS(corpus);
  Frame f(ImVec2(1280, 1400));  // tall enough for the whole detail without scrolling
  const std::filesystem::path home = std::getenv("APPDATA");
  const std::filesystem::path evidence = open_copy_and_select_the_mail(f, corpus);
  const ui::DrawTrace detail = f.frame();
  const ui::TracedItem* save = find_by_tooltip(detail, "APISUPP.NSF");
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->text, "Save\u2026");
  EXPECT_GE(save->height, 28) << "every interactive widget is at least 28 points high";
  const ui::TracedItem button = *save;

  const std::filesystem::path target = home / "saved.nsf";
  f.dialogs().answer(target);
  f.click(button);
  EXPECT_EQ(std::filesystem::file_size(target), 32768u);
  EXPECT_EQ(f.dialogs().asked().back().request.file_name, "APISUPP.NSF");

  const auto evidence_size = std::filesystem::file_size(evidence);
  f.dialogs().answer(evidence);
  f.click(button);
  EXPECT_EQ(std::filesystem::file_size(evidence), evidence_size);

  // Another process shrinks the evidence. The open holds it as a copy, which still reads as it was
  // hashed; the next save is refused before its dialog, with the warning and the custody entry of
  // the change. (A mapped file's fault past its new end is the platform tests' matter.)
  const std::span<const std::uint8_t> bytes = f.app().evidence();
  ASSERT_FALSE(f.app().evidence_bytes->mapped());
  const std::uint8_t last = bytes.back();
  ASSERT_EQ(::truncate(evidence.c_str(), 4096), 0);
  EXPECT_EQ(bytes.back(), last);
  const ui::DrawTrace changed = f.frame();
  const std::filesystem::path refused = home / "after-change.nsf";
  const std::size_t dialogs_asked = f.dialogs().asked().size();
  f.dialogs().answer(refused);
  const ui::TracedItem* save_again = find_by_tooltip(changed, "APISUPP.NSF");
  ASSERT_NE(save_again, nullptr);
  f.click(*save_again);
  const std::string refusal =
      "evidence file changed since it was opened (size " + std::to_string(evidence_size) + " -> 4096 bytes); open it again";
  EXPECT_EQ(f.app().warning_notice, "Nothing is written from this evidence: " + refusal + ".");
  const auto entries = custody::read_custody_entries(custody::make_custody_log_path(f.app().evidence_sha256));
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().action, "EVIDENCE_CHANGED");
  EXPECT_EQ(entries.back().detail, refusal);
  EXPECT_FALSE(std::filesystem::exists(refused));
  EXPECT_EQ(f.dialogs().asked().size(), dialogs_asked);  // refused before the dialog
}

TEST(FrameNotes, SaveThisNoteWritesTheMessageAndRecordsIt) {
  REQUIRE_CORPUS(corpus);
  Frame f(ImVec2(1280, 1400));
  const std::filesystem::path home = std::getenv("APPDATA");
  open_copy_and_select_the_mail(f, corpus);
  const ui::DrawTrace detail = f.frame();
  const ui::TracedItem* found = find_item(detail, "SAVE THIS NOTE AS EML / MSG");
  ASSERT_NE(found, nullptr);
  const ui::TracedItem button = *found;

  // A cancelled dialog records nothing.
  const std::size_t artifacts = f.app().session_artifacts.size();
  f.dialogs().cancel();
  f.click(button);
  EXPECT_EQ(f.app().session_artifacts.size(), artifacts);

  // The extension picks the format: only "msg" in any letter case makes an Outlook message.
  const struct {
    std::string name;
    std::string label;
  } cases[] = {{"note.msg.eml", "EML"}, {"NOTE.MSG", "MSG"}, {"note-without-extension", "EML"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path target = home / c.name;
    f.dialogs().answer(target);
    f.click(button);
    EXPECT_EQ(f.dialogs().asked().back().request.title, "Save note (extension picks the format)");
    ASSERT_TRUE(std::filesystem::exists(target));
    std::ifstream written(target, std::ios::binary);
    std::string head(4, '\0');
    written.read(head.data(), 4);
    EXPECT_EQ(head == "\xD0\xCF\x11\xE0", c.label == "MSG");
    EXPECT_EQ(f.app().info_notice, "Saved " + target.string());
    const auto entries = custody::read_custody_entries(custody::make_custody_log_path(f.app().evidence_sha256));
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().action, "EXPORT_" + c.label);
    EXPECT_EQ(entries.back().target, target.string());
    EXPECT_EQ(entries.back().detail, "single note, " + c.label);
  }
  EXPECT_EQ(f.app().session_artifacts.size(), artifacts + 3);
}

TEST(FrameNotes, DroppedFileThatIsNotADatabaseShowsTheWarning) {
  Frame f;
  const std::filesystem::path path = std::filesystem::path(std::getenv("APPDATA")) / "not-a-database.txt";
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "plain text, not a database";
  f.drop({{path}});
  f.frame();
  const ui::DrawTrace trace = f.frame();
  const std::string warning = "Cannot open " + path.string() + " - see the REPORT UNSUPPORTED FILE TO TARNWICK window.";
  EXPECT_EQ(f.app().warning_notice, warning);
  EXPECT_NE(find_item(trace, "\xE2\x9A\xA0  " + warning), nullptr);
  EXPECT_NE(find_item(trace, "\u26A0 Not an NSF: not an NSF file: expected file-header signature 1A 00, got 70 6C"), nullptr);
}

}  // namespace

// EXPORT on the rail runs the document export; the side panel shows its outcome.
TEST(FrameExport, SidePanelShowsTheExportAndThenItsFailure) {
  Frame f;
  f.harness().mouse_leaves();
  const std::filesystem::path home = std::getenv("APPDATA");
  std::filesystem::create_directories(home);
  const std::filesystem::path evidence = home / "fixture.nsf";
  const std::vector<std::uint8_t> bytes = test_support::build_export_fixture();
  std::ofstream(evidence, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
  f.drop({{evidence}});
  f.frame();
  f.settle_away_from_rail();

  f.dialogs().answer(home / "fixture.jsonl");
  f.click_tooltip(kToolHoverTexts[1]);
  f.settle_away_from_rail();
  const ui::DrawTrace exported = f.frame();
  EXPECT_NE(find_item(exported, "\u25CF Exported 8 notes (1 attachments not read)"), nullptr);
  EXPECT_TRUE(std::filesystem::exists(home / "fixture.jsonl.sha256.csv"));

  f.dialogs().answer(evidence);
  f.click_tooltip(kToolHoverTexts[1]);
  f.settle_away_from_rail();
  const ui::DrawTrace failed = f.frame();
  EXPECT_NE(find_item(failed, "\u26A0 Export failed: the chosen file is the evidence file; nothing was written"), nullptr);
  EXPECT_EQ(find_item(failed, "\u25CF Exported 8 notes (1 attachments not read)"), nullptr);
}

// The CUSTODY LOG and CONTAINER tools through the whole frame: a CSV export becomes its custody
// entry and a Report artifact, a written container its entry and notice, and each Close leaves its tool.
TEST(FrameCustody, ExportsOfBothToolsAreRecordedAndCloseLeavesTheTool) {
  REQUIRE_CORPUS(corpus);
  Frame f;
  f.harness().mouse_leaves();
  const std::filesystem::path home = std::getenv("APPDATA");
  f.drop({{corpus / "HCL-TECH-SOFTWARE__domino-jnx__sample.nsf"}});
  f.frame();
  f.app().select_tool(app::Tool::CustodyLog);
  const ui::TracedItem export_button = *find_item(f.frame(), "EXPORT LOG CSV");
  const std::filesystem::path csv = home / "copy.csv";
  f.dialogs().answer(csv);
  f.click(export_button);
  ASSERT_EQ(f.app().session_artifacts.size(), 1u);
  EXPECT_EQ(f.app().session_artifacts[0].path, csv);
  EXPECT_EQ(f.app().session_artifacts[0].kind, custody::ArtifactKind::Report);
  const auto segments = custody::existing_custody_segments(f.app().custody);
  auto entries = custody::read_custody_entries(segments.back());
  EXPECT_EQ(entries.back().action, "CUSTODY_LOG_EXPORT");
  EXPECT_EQ(entries.back().target, csv.string());
  EXPECT_EQ(entries.back().detail, "CSV filing copy of the custody log");

  const ui::TracedItem close = *find_item(f.frame(), "Close");
  f.click(close);
  f.frame();
  EXPECT_FALSE(f.app().tool_views.shown(app::Tool::CustodyLog));

  f.app().select_tool(app::Tool::Container);
  const ui::TracedItem build = *find_item(f.frame(), "BUILD CONTAINER");
  EXPECT_NE(find_item(f.harness().last(), "include Report" + std::string(14, ' ') + "  " + csv.string()), nullptr);
  const std::filesystem::path zip = home / "bundle.zip";
  f.dialogs().answer(zip);
  f.click(build);
  EXPECT_EQ(f.app().info_notice, "Container written to " + zip.string());
  entries = custody::read_custody_entries(custody::existing_custody_segments(f.app().custody).back());
  EXPECT_EQ(entries.back().action, "CONTAINER");
  EXPECT_EQ(entries.back().target, zip.string());
  EXPECT_TRUE(custody::verify_container(zip).starts_with("OK: "));
  EXPECT_EQ(f.app().session_artifacts.size(), 1u);  // a container is no artifact of its own
}

// Two evidence files opened one after the other in one run, each exported from: the report and the
// container made while each is open take only the files written from it, and the run's list of
// files keeps them all.
TEST(FrameSession, ReportAndContainerTakeOnlyTheFilesOfTheOpenEvidence) {
  Frame f;
  f.harness().mouse_leaves();
  const std::filesystem::path home = std::getenv("APPDATA");
  std::filesystem::create_directories(home);
  const auto write_database = [&home](const std::string& name, const test_support::ExportFixtureOptions& options) {
    const std::vector<std::uint8_t> bytes = test_support::build_export_fixture(options);
    std::ofstream(home / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return home / name;
  };
  const std::filesystem::path first = write_database("first.nsf", {});
  const std::filesystem::path second = write_database("second.nsf", {.first_subject = "Budget draft"});

  // Opens the evidence, exports it as a folder of MSG files and saves one note as MSG.
  const auto open_and_export = [&](const std::filesystem::path& evidence) {
    const std::string stem = evidence.stem().string();
    f.drop({{evidence}});
    f.frame();
    f.settle_away_from_rail();
    ASSERT_TRUE(f.app().database_loaded());
    f.dialogs().answer(home / (stem + ".msg"));
    f.click_tooltip(kToolHoverTexts[1]);
    f.settle_away_from_rail();
    ASSERT_TRUE(f.app().export_status && f.app().export_status->succeeded) << f.app().export_status->text;
    app::CentralAction saved;
    f.dialogs().answer(home / (stem + "-note.msg"));
    app::save_note_to_chosen_file(f.app(), f.app().note_list->front(), saved);
    app::carry_out_central_actions(f.app(), std::move(saved));
  };
  // The report of the open evidence and the names of the files its container bundles.
  const auto report_and_container = [&](const std::string& stem) {
    f.dialogs().answer(home / (stem + "-report.html"));
    EXPECT_TRUE(exports::generate_report(f.app().report_panel, app::report_panel_input(f.app())));
    app::CentralAction reported;
    app::hand_back_report_outcome(f.app(), reported);
    app::carry_out_central_actions(f.app(), std::move(reported));
    f.dialogs().answer(home / (stem + "-container.zip"));
    const auto summary = custody::build_container(f.app().container_panel, f.dialogs(), f.app().session_artifacts,
                                                  app::container_panel_input(f.app()));
    EXPECT_TRUE(summary.has_value());
    std::set<std::string> bundled;
    auto source = shared::zip::open_file_source(home / (stem + "-container.zip"));
    auto archive = shared::zip::Archive::open(*source);
    EXPECT_TRUE(archive.ok());
    for (const auto& entry : archive->entries()) {
      if (entry.name.starts_with("data/")) bundled.insert(entry.name.substr(8));  // "data/00_"
    }
    std::ifstream html(home / (stem + "-report.html"));
    std::ostringstream text;
    text << html.rdbuf();
    return std::pair{text.str(), bundled};
  };
  const auto custody_segment = [&f] { return custody::make_custody_log_path(f.app().evidence_sha256).filename().string(); };

  open_and_export(first);
  const auto [first_report, first_bundle] = report_and_container("first");
  const std::string first_segment = custody_segment();
  const std::set<std::string> first_files{"first.sha256.csv", "first-note.msg", "first-report.html",
                                          "first-report.html.sha256", first_segment};
  EXPECT_EQ(first_bundle, first_files);
  for (const char* name : {"first.sha256.csv", "first-note.msg"}) {
    EXPECT_NE(first_report.find(fmt::format("<tr><td>{}</td>", name)), std::string::npos) << name;
  }

  open_and_export(second);
  const auto [second_report, second_bundle] = report_and_container("second");
  EXPECT_EQ(second_bundle, (std::set<std::string>{"second.sha256.csv", "second-note.msg", "second-report.html",
                                                   "second-report.html.sha256", custody_segment()}));
  for (const char* name : {"second.sha256.csv", "second-note.msg"}) {
    EXPECT_NE(second_report.find(fmt::format("<tr><td>{}</td>", name)), std::string::npos) << name;
  }
  for (const char* name : {"first.sha256.csv", "first-note.msg", "first-report.html", "first-report.html.sha256"}) {
    EXPECT_EQ(second_report.find(name), std::string::npos) << name;
  }
  // The first report and its sidecar, and the second's: every file of the run stays listed.
  EXPECT_EQ(f.app().session_artifacts.size(), 8u);

  // Opened again, the first evidence's container takes its own files, its report among them.
  f.drop({{first}});
  f.frame();
  f.dialogs().answer(home / "first-again.zip");
  ASSERT_TRUE(custody::build_container(f.app().container_panel, f.dialogs(), f.app().session_artifacts,
                                       app::container_panel_input(f.app())));
  auto source = shared::zip::open_file_source(home / "first-again.zip");
  auto archive = shared::zip::Archive::open(*source);
  ASSERT_TRUE(archive.ok());
  std::set<std::string> again;
  for (const auto& entry : archive->entries()) {
    if (entry.name.starts_with("data/")) again.insert(entry.name.substr(8));
  }
  EXPECT_EQ(again, first_files);
}
