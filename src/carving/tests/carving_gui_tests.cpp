// Frames of the CARVE, RECORDS and RAW ITEMS views without a screen.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "attachments/findings_view.hpp"
#include "carving/carve_checkpoint.hpp"
#include "carving/carve_panel.hpp"
#include "carving/raw_explorer.hpp"
#include "carving/records.hpp"
#include "harness/gui_harness.hpp"
#include "shared/scan_cache.hpp"
#include "support/carve_image.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"

namespace {

using gui_test::find_item;

// Checkpoints here are saved under this string, and the fixture puts the same string in
// evidence_sha256. The panel finds a stored checkpoint only because the two agree.
constexpr char kHash[] = "9900000000000000000000000000000000000000000000000000000000000004";

// Runs body in one window with a fixed place and size. The height of 3000 leaves room for long
// panels, so what the tests look for is not pushed out of view. The trace is returned by reference
// from the harness, so a test finishes reading one trace before it draws the next frame.
const ui::DrawTrace& in_window(gui_test::GuiHarness& harness, const std::function<void()>& body) {
  return harness.frame([&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1200, 3000));
    ImGui::Begin("view");
    body();
    ImGui::End();
  });
}

// Matches a part of an item's text, for long messages where a test pins only the telling phrase.
// An empty part would match as soon as the trace holds one item.
bool shows_text_containing(const ui::DrawTrace& trace, std::string_view part) {
  return std::any_of(trace.items.begin(), trace.items.end(),
                     [&](const ui::TracedItem& item) { return item.text.find(part) != std::string::npos; });
}

// Holds what the carve panel needs between frames. The scratch home is declared first, so it is
// built before the other members and destroyed after them. The inputs point at the fixture's own
// dialogs member, so a copied or moved fixture would still point at the old one.
struct CarveFixture {
  test_support::ScratchHome home;
  test_support::ScriptedFileDialogs dialogs;
  gui_test::GuiHarness harness;
  ui::Palette palette = ui::make_palette(ui::Theme::Dark);
  carving::CarveState state;
  carving::CarvePanelInputs in;
  bool open = true;
  CarveFixture() {
    // 4096 zero bytes with one note at offset 256. The tests build rows from that offset, and the
    // scan test expects exactly one row from this buffer, so moving the note or adding a second
    // one changes both.
    std::vector<std::uint8_t> file(4096, 0);
    test_support::plant_notes(file, {{256, test_support::plain_note(5)}});
    in.evidence = platform::make_file_bytes(file);
    in.evidence_sha256 = kHash;
    // An empty list, not a null pointer: the evidence has a note list, with no notes in it.
    in.notes = std::make_shared<std::vector<nsf::NoteHeader>>();
    in.dialogs = &dialogs;
  }
  // Draws one frame with the fixture's own state and inputs. What the panel changes in its state
  // during one call is what the next call starts from.
  const ui::DrawTrace& draw() {
    return in_window(harness, [&] { carving::draw_carve_panel(palette, state, open, in); });
  }
};

// A checkpoint can load well enough to be offered and still be refused when the user resumes it.
// The test follows that path: store, alter, see the offer, click, then check that the offer is
// gone and the reason is shown.
TEST(CarvePanelView, RefusedResumeWithdrawsTheOffer) {
  CarveFixture f;
  // Dereferencing the result needs a candidate that passes validation at 256. The planted note
  // provides it; on an empty result this would be undefined behaviour.
  const auto row = carving::build_carved_row(256, *nsf::validate_note_candidate(f.in.evidence->bytes(), 256));
  carving::save_carve_checkpoint(kHash, "/e", {4096, 4096, 1, 1, 0, 1, false}, std::vector{row});
  // Must name the same file that save_carve_checkpoint has just written, because the test rewrites
  // that file in place and later checks that it still exists.
  auto path = *shared::make_scan_cache_path(kHash, "carve-checkpoint", "");
  {
    // One check text spelt differently: the file loads, the position is refused.
    std::stringstream stored;
    stored << std::ifstream(path).rdbuf();
    std::string text = stored.str();
    // Both spellings take eight characters, the new one through its trailing space, so the length
    // of the file does not change. If the phrase were missing, find would return npos and replace
    // would throw, so the test cannot pass on an unaltered file.
    text.replace(text.find("non-zero note class"), 8, "nonzero ");
    // The temporary stream is closed at the end of this statement, so the new text is on disk
    // before the first draw reads it.
    std::ofstream(path) << text;
  }
  const ui::TracedItem* resume = find_item(f.draw(), "RESUME PREVIOUS SCAN");
  ASSERT_NE(resume, nullptr);
  // The click runs its own frames and takes the body to draw in them, so in_window, which starts a
  // frame itself, is not used here. The window placement repeats the one in in_window to keep the
  // button where the earlier trace found it.
  const ui::DrawTrace& after = f.harness.click(*resume, [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1200, 3000));
    ImGui::Begin("view");
    carving::draw_carve_panel(f.palette, f.state, f.open, f.in);
    ImGui::End();
  });
  (void)after;
  // A further frame shows the panel after the click has been handled, which the frames of the
  // click itself need not do.
  const ui::DrawTrace& trace = f.draw();
  EXPECT_EQ(find_item(trace, "RESUME PREVIOUS SCAN"), nullptr);
  const ui::TracedItem* refusal = find_item(trace, "⚠ " + std::string(carving::kResumeRefused));
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->color, f.palette.danger);
  // A refusal starts no job and leaves the stored file in place; only the offer is withdrawn.
  EXPECT_FALSE(f.state.job.has_value());
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(CarvePanelView, OfferFiguresAndOneLookupPerIdlePhase) {
  CarveFixture f;
  // Marks the lookup as done, so that the draw keeps the offer set by hand on the next line
  // instead of searching for a stored one.
  f.state.checkpoint_looked_up = true;
  // 67,108,864 is 0x4000000 and 268,435,456 is 0x10000000; the first is a quarter of the second,
  // hence the 25.0% in the expected sentence. The 12 and the 2 appear there as candidates and
  // sittings.
  f.state.resume_offer = carving::ResumeOffer{"2026-01-02T03:04:05+00:00", 67'108'864, 268'435'456, 12, 2};
  EXPECT_NE(find_item(f.draw(), "An earlier scan of this exact file stopped at 0x4000000 of 0x10000000 (25.0%) on "
                                "2026-01-02T03:04:05+00:00, with 12 candidates so far, across 2 sitting(s). Resume "
                                "continues it; SCAN starts over and discards it."),
            nullptr);

  // A checkpoint stored after the lookup of this idle phase is not offered.
  CarveFixture g;
  // The first idle frame makes the lookup while nothing is stored. The flag it sets keeps later
  // frames from looking again, which is why the checkpoint saved next stays unseen.
  g.draw();
  EXPECT_TRUE(g.state.checkpoint_looked_up);
  carving::save_carve_checkpoint(kHash, "/e", {4096, 0, 1, 0, 0, 0, false}, {});
  EXPECT_EQ(find_item(g.draw(), "RESUME PREVIOUS SCAN"), nullptr);
}

TEST(CarvePanelView, ScanRemovesTheStoredPosition) {
  CarveFixture f;
  // Stored before the first draw, so there is a position to discard when the scan starts.
  carving::save_carve_checkpoint(kHash, "/e", {4096, 0, 1, 0, 0, 0, false}, {});
  const ui::TracedItem* scan = find_item(f.draw(), "SCAN FOR DELETED NOTES");
  ASSERT_NE(scan, nullptr);
  f.harness.click(*scan, [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1200, 3000));
    ImGui::Begin("view");
    carving::draw_carve_panel(f.palette, f.state, f.open, f.in);
    ImGui::End();
  });
  // Starting a scan clears the flag, so the next idle phase makes a new lookup instead of relying
  // on the old answer.
  EXPECT_FALSE(f.state.checkpoint_looked_up);
  // The job runs on its own thread; wait for its end through the channel.
  for (int i = 0; i < 500 && f.state.job; ++i) {
    // Events are applied to the state on this thread, as they are drained; the rows and stats
    // checked below come from apply_carve_event.
    shared::drain_worker_job(f.state.job, [&](carving::CarveEvent&& e) { return carving::apply_carve_event(f.state, std::move(e)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Without stats the run did not finish in the time allowed, and the checks after it would say
  // nothing.
  ASSERT_TRUE(f.state.stats.has_value());
  EXPECT_EQ(f.state.rows.size(), 1u);
  // After the click and a completed run, nothing can be loaded for this hash and size: the old
  // position is gone and the finished scan has left no new one.
  EXPECT_FALSE(carving::load_carve_checkpoint(kHash, 4096).has_value());
}

// A run can be both capped and cancelled. Both closing flags are set here, and only the cap
// message may appear.
TEST(CarvePanelView, CapWarningWinsOverTheCancelWarning) {
  CarveFixture f;
  f.state.checkpoint_looked_up = true;
  f.state.stats = carving::CarveRunStats{4096, 3, 0, 2, 0, 2, true, true};
  const ui::DrawTrace& trace = f.draw();
  EXPECT_TRUE(shows_text_containing(trace, "The run hit the result cap"));
  EXPECT_FALSE(shows_text_containing(trace, "The run was cancelled"));
  // A resume offset of zero is still printed, as 0x0, together with the remark about the bytes
  // below it.
  EXPECT_TRUE(shows_text_containing(trace, "2 (resumed at 0x0; the bytes below it were covered earlier)"));
}

// Moving the selection by key takes two frames: the one that handles the key sets the selection
// and stores a scroll target, and the next one applies the target and clears it. The draws in this
// test follow that order, so leaving one out breaks the checks.
TEST(CarvePanelView, EndAndHomeScrollTheSelectedRowIntoView) {
  CarveFixture f;
  f.state.checkpoint_looked_up = true;
  f.state.stats = carving::CarveRunStats{4096, 1000, 0, 1000, 0, 1, false, false};
  const auto row = carving::build_carved_row(256, *nsf::validate_note_candidate(f.in.evidence->bytes(), 256));
  // A thousand copies of one row make the list longer than the window, so that the last row needs
  // scrolling. The End key must then select index 999.
  f.state.rows.assign(1000, row);
  f.draw();
  f.harness.press_key(ImGuiKey_End);
  f.draw();
  EXPECT_EQ(f.state.selected, 999u);
  ASSERT_TRUE(f.state.pending_scroll.has_value());
  EXPECT_GT(*f.state.pending_scroll, 0.0f);
  f.draw();  // applied
  EXPECT_FALSE(f.state.pending_scroll.has_value());
  f.harness.press_key(ImGuiKey_Home);
  f.draw();
  EXPECT_EQ(f.state.selected, 0u);
  // The target for the first row is zero but present. An empty optional does not equal 0.0f, so
  // this line also proves that a scroll was requested.
  EXPECT_EQ(f.state.pending_scroll, 0.0f);
}

TEST(CarvePanelView, ExportHoverTextsAreSentences) {
  CarveFixture f;
  f.state.checkpoint_looked_up = true;
  f.state.stats = carving::CarveRunStats{4096, 1, 0, 1, 0, 1, false, false};
  f.state.rows.push_back(carving::build_carved_row(256, *nsf::validate_note_candidate(f.in.evidence->bytes(), 256)));
  const ui::DrawTrace& trace = f.draw();
  // The expected texts are compared in full, so a change in the panel's wording has to be made
  // here too.
  const std::pair<const char*, const char*> hovers[] = {
      {"EXPORT CANDIDATE RECORDS",
       "Write each candidate's bytes to a folder, with a manifest of their hashes. These are records that passed "
       "structural checks, not identity-verified notes, and the manifest says so."},
      {"EXPORT CANDIDATES JSONL",
       "One line per candidate with the field values recovered from its record. Every line declares itself a "
       "candidate."},
  };
  for (const auto& [label, hover] : hovers) {
    const ui::TracedItem* button = find_item(trace, label);
    ASSERT_NE(button, nullptr) << label;
    // The trace carries the tooltip with the button, so no mouse movement is needed to read it.
    EXPECT_EQ(button->tooltip, hover);
  }
}

// Walks the panel from no records at all, through records that are counted but not listed, to a
// filled list. One view state serves all the draws, so a selection set between two of them takes
// effect in the next.
TEST(RecordsView, EmptyStatesAndCountLine) {
  gui_test::GuiHarness harness;
  const ui::Palette palette = ui::make_palette(ui::Theme::Dark);
  carving::RecordsViewState state;
  bool open = true;
  const auto draw = [&](const carving::RecordsInputs& in) -> const ui::DrawTrace& {
    return in_window(harness, [&] { carving::draw_non_note_records_panel(palette, state, open, in); });
  };
  carving::RecordsInputs in{{}, 0, 0, {}, false, "", "", std::nullopt, nullptr};
  EXPECT_TRUE(shows_text_containing(draw(in), "No non-note records in this database. That is an ordinary result"));
  in.unlocated = 3;
  const ui::DrawTrace& unlocated = draw(in);
  EXPECT_TRUE(shows_text_containing(unlocated, "⚠ 3 further non-note target(s) live in a summary-bucket slot"));
  EXPECT_TRUE(shows_text_containing(unlocated, "The ones counted above are all in bucket slots."));
  // With no rows listed there is nothing to save, so the button is left out even though three
  // further records are reported.
  EXPECT_EQ(find_item(unlocated, "SAVE ALL RECORDS"), nullptr);
  // Past the enumeration's record the list is incomplete: never the "ordinary result".
  in.unlocated = 0;
  // Only this count is set now, which shows that unexamined slots alone are enough to suppress the
  // ordinary result.
  in.unexamined = 7;
  const ui::DrawTrace& unexamined = draw(in);
  EXPECT_FALSE(shows_text_containing(unexamined, "That is an ordinary result"));
  EXPECT_TRUE(shows_text_containing(unexamined, "⚠ 7 further withheld slot(s)"));

  const std::vector<std::uint8_t> evidence(0x400, 0);
  // Three records at 0x100, 0x200 and 0x300, inside the 0x400 bytes of evidence. The middle one is
  // marked as having no usable length, which gives the 1 in the count line. The final 7 is the
  // signature, shown as 0x0007.
  const std::vector<carving::RecordRow> rows = {{"", true, 16, 0x100, std::nullopt, 1, 7},
                                                {"", false, 0, 0x200, std::nullopt, 2, 7},
                                                {"", true, 16, 0x300, std::nullopt, 3, 7}};
  // An index into rows: 1 picks the record without a usable length, so its card has to report that
  // it could not be read.
  state.selected = 1;
  const carving::RecordsInputs with_rows{rows, 0, 0, evidence, true, "/e", "", std::nullopt, nullptr};
  const ui::DrawTrace& listed = draw(with_rows);
  const ui::TracedItem* count = find_item(listed, "3 record(s), 1 of which declare no usable length and cannot be offered");
  ASSERT_NE(count, nullptr);
  // The count line takes the warning colour here, where one of the records cannot be offered.
  EXPECT_EQ(count->color, palette.warning);
  EXPECT_NE(find_item(listed, "At 0x200, signature 0x0007, no usable declared length"), nullptr);
  EXPECT_TRUE(shows_text_containing(listed, "[UNEXAMINED] Record could not be read"));

  // Sixteen zero bytes: nothing to flag, and the view says what that does not mean.
  state.selected = 0;
  draw(with_rows);
  EXPECT_NE(find_item(draw(with_rows), "Nothing was flagged. That is not a finding of safety - it means no check here "
                                       "matched, and this build does not understand the record's structure to begin "
                                       "with."),
            nullptr);
}

// The selected record's card keeps space 4 under its heading, and its findings are drawn as every
// findings list draws them: at the default text size, in the colour of their severity.
TEST(RecordsView, RecordCardSpacingAndFindingLines) {
  gui_test::GuiHarness harness;
  const ui::Palette palette = ui::make_palette(ui::Theme::Dark);
  carving::RecordsViewState state;
  bool open = true;
  const std::vector<std::uint8_t> evidence(0x400, 0);
  const std::vector<carving::RecordRow> rows = {{"", false, 0, 0x200, std::nullopt, 2, 7}};
  state.selected = 0;
  const carving::RecordsInputs in{rows, 0, 0, evidence, true, "/e", "", std::nullopt, nullptr};
  const ui::DrawTrace& trace =
      in_window(harness, [&] { carving::draw_non_note_records_panel(palette, state, open, in); });
  const auto heading = std::find_if(trace.items.begin(), trace.items.end(),
                                    [](const ui::TracedItem& item) { return item.text == "RECORD 0x00000002"; });
  ASSERT_NE(heading, trace.items.end());
  // The gap is measured to the item that directly follows the heading in the trace, so that item
  // must exist before it is read.
  ASSERT_NE(heading + 1, trace.items.end());
  EXPECT_EQ(heading->color, palette.accent);
  // The space of 4 is a layout item of its own, so ImGui adds its item spacing once before it and
  // once after it. With a spacing of 4, for example, the gap would be 4 + 2 * 4 = 12.
  EXPECT_FLOAT_EQ((heading + 1)->y - (heading->y + heading->height), 4 + 2 * ImGui::GetStyle().ItemSpacing.y);
  const auto finding = std::find_if(trace.items.begin(), trace.items.end(), [](const ui::TracedItem& item) {
    return item.text.starts_with("[UNEXAMINED] Record could not be read");
  });
  ASSERT_NE(finding, trace.items.end());
  EXPECT_EQ(finding->size, palette.text_body);
  // An unexamined record is drawn as a warning, not in a quieter colour, because it was not
  // checked.
  EXPECT_EQ(finding->color, palette.warning);
}

TEST(FindingLines, SizeAndColourBySeverity) {
  gui_test::GuiHarness harness;
  const ui::Palette palette = ui::make_palette(ui::Theme::Light);
  // One finding of each severity used here, in the order of the expected lines. Title and detail
  // are joined as "[SEVERITY] title - detail".
  const std::vector<shared::Finding> findings = {{"a", "critical", shared::Severity::Critical},
                                                 {"b", "warning", shared::Severity::Warning},
                                                 {"c", "unexamined", shared::Severity::Unexamined},
                                                 {"d", "info", shared::Severity::Info}};
  const ui::DrawTrace& trace = in_window(harness, [&] { attachments::draw_finding_lines(findings, palette); });
  const std::pair<const char*, ui::Color> expected[] = {{"[CRITICAL] a - critical", palette.danger},
                                                        {"[WARNING] b - warning", palette.warning},
                                                        {"[UNEXAMINED] c - unexamined", palette.warning},
                                                        {"[INFO] d - info", palette.secondary_text}};
  // One traced item for each finding, with nothing in between. The loop pairs both lists by index,
  // so a different count has to stop the test first.
  ASSERT_EQ(trace.items.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(trace.items[i].text, expected[i].first);
    EXPECT_EQ(trace.items[i].color, expected[i].second) << expected[i].first;
    EXPECT_EQ(trace.items[i].size, palette.text_body) << expected[i].first;
  }
}

TEST(RawExplorerView, FilterAndInspectorTable) {
  gui_test::GuiHarness harness;
  const ui::Palette palette = ui::make_palette(ui::Theme::Dark);
  carving::RawExplorerState state;
  state.open = true;
  // Matches the first item through its id, 0x0001. The second is 0x0002, and neither Subject nor
  // Form contains these digits.
  state.filter = "01";
  nsf::NoteHeader note;
  note.note_id = 0x20FA;
  const std::vector<std::uint8_t> two = {0x41, 0x42};
  const std::vector<nsf::Item> items = {{two, 1, 4}, {two, 2, 4}};
  // The table is indexed by name id, so the empty entry at 0 makes id 1 read Subject and id 2 read
  // Form.
  const std::vector<std::string> names = {"", "Subject", "Form"};
  const std::vector<std::uint8_t> kinds = {0, 0, 0};
  const carving::RawExplorerInputs in{note, items, names, kinds, nsf::Ods{43}, nullptr, std::nullopt};
  const ui::DrawTrace& listed = in_window(harness, [&] { carving::draw_raw_explorer_panel(palette, state, in); });
  EXPECT_TRUE(shows_text_containing(listed, "0x0001  Subject"));
  EXPECT_FALSE(shows_text_containing(listed, "0x0002  Form"));
  // The count covers both items although the filter shows only one.
  EXPECT_NE(find_item(listed, "2 items"), nullptr);
  EXPECT_NE(find_item(listed, "Select an item to see its bytes."), nullptr);

  // The first item holds 0x41 0x42, read as the text AB and as a little-endian number: 0x41 + 0x42
  // * 256 = 65 + 16,896 = 16,961.
  state.selected_item = 0;
  const ui::DrawTrace& inspected = in_window(harness, [&] { carving::draw_raw_explorer_panel(palette, state, in); });
  for (const char* text : {"Length", "2 bytes", "ASCII text", "AB", "u16 LE", "16961", "2 BYTES"}) {
    EXPECT_NE(find_item(inspected, text), nullptr) << text;
  }
  EXPECT_NE(find_item(inspected, "Save raw value"), nullptr);
}

}  // namespace
