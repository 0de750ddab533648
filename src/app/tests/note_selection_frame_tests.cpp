// The selected note and what follows it, in headless frames of the whole window: a new selection
// (keys, a row click, a tool's hit) resets the raw items; the central view starts at its top for a
// new file or note and keeps its place for the same note; notes opened from the search results and
// from the correspondence map leave the list alike; the Kind row of a template that holds documents.

#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/central_view.hpp"
#include "app/open_evidence.hpp"
#include "app/search_view.hpp"
#include "harness/gui_harness.hpp"
#include "support/export_fixture.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using gui_test::find_by_tooltip;
using gui_test::find_item;
using ui::TracedItem;

constexpr const char* kNoItemSelected = "Select an item to see its bytes.";

class NoteSelection : public ::testing::Test {
 protected:
  // A short window by default, so that the identification view and a note's detail are taller than
  // the view.
  explicit NoteSelection(ImVec2 display = ImVec2(1280, 520)) : harness_(display), app_(app::App::create(dialogs_)) {
    harness_.mouse_leaves();
  }

  fs::path write_fixture(const std::string& name,
                         const std::vector<std::uint8_t>& bytes = test_support::build_export_fixture()) {
    const fs::path path = home_.root() / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::function<void()> body() {
    return [this] { app_.update({}); };
  }
  // Two frames: an auto-sized panel takes the size of its content from the frame after a change.
  const ui::DrawTrace& frame() {
    harness_.frame(body());
    return harness_.frame(body());
  }
  void open(const fs::path& path) {
    app::open_evidence_file(app_, path);
    ASSERT_TRUE(app_.database_loaded());
    frame();
  }
  std::size_t index_of(std::uint32_t note_id) const {
    for (std::size_t i = 0; i < app_.note_list->size(); ++i) {
      if ((*app_.note_list)[i].note_id == note_id) return i;
    }
    ADD_FAILURE() << "no note " << note_id;
    return 0;
  }
  // Clicks a copy of the item (the click's frames replace the trace it lives in), then settles.
  const ui::DrawTrace& click(const TracedItem* item, const std::string& what) {
    EXPECT_NE(item, nullptr) << what;
    if (item == nullptr) return harness_.last();
    const TracedItem copy = *item;
    harness_.click(copy, body());
    harness_.mouse_leaves();
    return frame();
  }
  const ui::DrawTrace& click_row(std::uint32_t note_id) {
    const std::string& unid = app_.list.rows[index_of(note_id)].unid;
    return click(find_by_tooltip(harness_.last(), unid), "the list row of " + unid);
  }
  const ui::DrawTrace& press(ImGuiKey key) {
    harness_.press_key(key);
    return frame();
  }
  // The mouse wheel turned well down over the central view.
  const ui::DrawTrace& scroll_central_view_down() {
    harness_.move_mouse(1000, 300);
    ImGui::GetIO().MouseWheel = -40;
    harness_.frame(body());
    harness_.mouse_leaves();
    return frame();
  }
  // The first raw item row: the line after the "{n} items" count.
  const ui::DrawTrace& select_first_raw_item() {
    const std::vector<TracedItem>& items = harness_.last().items;
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
      if (items[i].text.ends_with(" items") && items[i + 1].text.starts_with("0x")) {
        return click(&items[i + 1], "the first raw item");
      }
    }
    ADD_FAILURE() << "no raw item rows drawn";
    return harness_.last();
  }
  // The first text of the trace that starts with `text`.
  static const TracedItem* starting_with(const ui::DrawTrace& trace, std::string_view text) {
    for (const TracedItem& item : trace.items) {
      if (item.text.starts_with(text)) return &item;
    }
    return nullptr;
  }
  static bool top_in_view(const TracedItem& item) { return item.y >= item.clip_top - 0.5f; }
  // Frames until `done` holds (a worker has answered), at most about two seconds.
  template <class Done>
  void frames_until(Done done) {
    ASSERT_TRUE(harness_.frames_until(body(), done));
  }

  test_support::ScratchHome home_;
  gui_test::GuiHarness harness_;
  test_support::ScriptedFileDialogs dialogs_;
  app::App app_;
};

// A window tall enough that the raw items' inspector and a correspondent's notes are in view.
class TallNoteSelection : public NoteSelection {
 protected:
  TallNoteSelection() : NoteSelection(ImVec2(1280, 1600)) {}
};

// Down, a row click and End each select another note: the raw items stay shown, but the item chosen
// in the previous note's list and its inspector are gone.
TEST_F(TallNoteSelection, EveryNewSelectionResetsTheRawItems) {
  open(write_fixture("mail.nsf"));
  click_row(test_support::kMemoNote);
  click(find_item(harness_.last(), "SHOW RAW ITEMS"), "SHOW RAW ITEMS");
  ASSERT_TRUE(app_.raw_item_view.open);

  struct Move {
    const char* name;
    std::function<const ui::DrawTrace&()> run;
    std::uint32_t lands_on;
  };
  const std::vector<Move> moves = {
      {"Down", [this]() -> const ui::DrawTrace& { return press(ImGuiKey_DownArrow); }, test_support::kSecondMemoNote},
      {"row click", [this]() -> const ui::DrawTrace& { return click_row(test_support::kInvoiceNote); },
       test_support::kInvoiceNote},
      {"End", [this]() -> const ui::DrawTrace& { return press(ImGuiKey_End); }, test_support::kStubNote},
  };
  for (const Move& move : moves) {
    SCOPED_TRACE(move.name);
    const ui::DrawTrace& chosen = select_first_raw_item();
    ASSERT_TRUE(app_.raw_item_view.selected_item.has_value());
    ASSERT_NE(find_item(chosen, "Save raw value"), nullptr) << "the inspector shows the chosen item";
    ASSERT_EQ(find_item(chosen, kNoItemSelected), nullptr);

    const ui::DrawTrace& after = move.run();
    EXPECT_EQ(app_.list.selected_note, index_of(move.lands_on));
    EXPECT_TRUE(app_.raw_item_view.open) << "the raw items stay shown";
    EXPECT_FALSE(app_.raw_item_view.selected_item.has_value());
    EXPECT_FALSE(app_.raw_item_view.inspected.has_value());
    EXPECT_NE(find_item(after, kNoItemSelected), nullptr);
    EXPECT_EQ(find_item(after, "Save raw value"), nullptr) << "no item of the previous note is inspected";
  }
}

// A new file and a new note start the central view at its top; the same note opened again keeps
// the place it was scrolled to.
TEST_F(NoteSelection, ANewFileOrNoteStartsTheViewAtItsTop) {
  open(write_fixture("first.nsf"));
  const TracedItem* heading = find_item(scroll_central_view_down(), "FILE IDENTIFICATION");
  ASSERT_NE(heading, nullptr);
  ASSERT_FALSE(top_in_view(*heading)) << "the view was scrolled";

  open(write_fixture("second.nsf"));
  heading = find_item(frame(), "FILE IDENTIFICATION");
  ASSERT_NE(heading, nullptr);
  EXPECT_TRUE(top_in_view(*heading)) << "the identification card's top after the open";

  click_row(test_support::kMemoNote);
  const TracedItem* card = starting_with(scroll_central_view_down(), "DOCUMENT NOTE");
  ASSERT_NE(card, nullptr);
  ASSERT_FALSE(top_in_view(*card));

  // To a tool and back to the same note: the place is kept.
  const std::size_t memo = index_of(test_support::kMemoNote);
  app_.select_tool(app::Tool::Search);
  frame();
  app::open_note_from_tool(app_, memo, app::Tool::Search);
  card = starting_with(frame(), "DOCUMENT NOTE");
  ASSERT_NE(card, nullptr);
  EXPECT_FALSE(top_in_view(*card)) << "the same note keeps its place";

  // Another note, by key, by row click and from a tool: its first card is in view.
  const TracedItem* next = starting_with(press(ImGuiKey_DownArrow), "DOCUMENT NOTE");
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(app_.list.selected_note, index_of(test_support::kSecondMemoNote));
  EXPECT_TRUE(top_in_view(*next)) << "after Down";

  scroll_central_view_down();
  const TracedItem* clicked = starting_with(click_row(test_support::kInvoiceNote), "DOCUMENT NOTE");
  ASSERT_NE(clicked, nullptr);
  EXPECT_TRUE(top_in_view(*clicked)) << "after a row click";

  scroll_central_view_down();
  app::open_note_from_tool(app_, memo, app::Tool::Search);
  const TracedItem* opened = starting_with(frame(), "DOCUMENT NOTE");
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(top_in_view(*opened)) << "after a search hit";
}

// A note opened from a search hit and one opened from the correspondence map leave the list the
// same way: the filter text emptied even where it did not hide the note, the note selected, its raw
// item selection gone and the tool's view left.
TEST_F(TallNoteSelection, SearchHitsAndTheCorrespondenceMapOpenNotesAlike) {
  open(write_fixture("mail.nsf"));
  const std::size_t memo = index_of(test_support::kMemoNote);
  const auto prepare = [this](app::Tool tool) {
    app_.list.filter_text = "00000104";  // lists the memo
    app_.list.rows_dirty = true;
    app_.raw_item_view.selected_item = 2;
    app_.select_tool(tool);
    frame();
  };
  const auto expect_opened = [&](app::Tool tool) {
    EXPECT_EQ(app_.list.selected_note, memo);
    EXPECT_TRUE(app_.list.filter_text.empty());
    EXPECT_TRUE(app_.list.documents_only) << "a document keeps the documents-only filter";
    EXPECT_FALSE(app_.raw_item_view.selected_item.has_value());
    EXPECT_FALSE(app_.tool_views.shown(tool));
    EXPECT_NE(starting_with(frame(), "DOCUMENT NOTE"), nullptr);
  };

  prepare(app::Tool::Search);
  app_.search.query_text = "Quarterly";
  app::start_app_search(app_);
  frames_until([this] { return !app_.search.job.has_value(); });
  frame();
  click(find_item(harness_.last(), "0x00000104"), "the memo's finding");
  {
    SCOPED_TRACE("search hit");
    expect_opened(app::Tool::Search);
  }

  prepare(app::Tool::CommMap);
  frames_until([this] { return app_.comm_map.graph.has_value() && !app_.comm_map.receiver; });
  // A correspondent whose only note is the memo, and that note's row under it.
  const correspondence::CommMapState& map = app_.comm_map;
  for (std::size_t i = 0; i < map.graph->nodes.size() && !app_.comm_map.selected; ++i) {
    const auto& rows = map.graph->nodes[i].note_rows;
    if (rows.size() == 1 && map.rows[rows[0]].note_index == memo) app_.comm_map.selected = i;
  }
  ASSERT_TRUE(app_.comm_map.selected.has_value());
  const std::vector<TracedItem>& items = frame().items;
  const auto hint = std::find_if(items.begin(), items.end(),
                                 [](const TracedItem& item) { return item.text == "Click a row to open that note."; });
  ASSERT_NE(hint, items.begin());
  ASSERT_NE(hint, items.end());
  click(&*std::prev(hint), "the memo's row under its correspondent");
  {
    SCOPED_TRACE("correspondence map");
    expect_opened(app::Tool::CommMap);
  }
}

// A template that holds documents: the Kind row names its master template and makes no claim of a
// design-only file; the NOTE ENUMERATION card still counts the documents. The flags word's template
// bit without that name makes no template.
TEST_F(NoteSelection, TheKindRowOfATemplateThatHoldsDocuments) {
  open(write_fixture("template-with-mail.nsf", test_support::build_template_with_documents(6)));
  const ui::DrawTrace& trace = frame();
  EXPECT_NE(find_item(trace, "Template \"StdMailTemplate\", yet the database holds documents"), nullptr);
  for (const TracedItem& item : trace.items) {
    EXPECT_EQ(item.text.find("no documents"), std::string::npos) << item.text;
    EXPECT_EQ(item.text.find("design-only"), std::string::npos) << item.text;
  }
  EXPECT_NE(starting_with(trace, "\u25CF 6 documents ready to browse"), nullptr);

  std::vector<std::uint8_t> flagged = test_support::build_export_bench_database(6, 16);
  flagged[44] |= 0x10;  // the low byte of the database flags
  open(write_fixture("flagged-mail.nsf", flagged));
  const ui::DrawTrace& flagged_trace = frame();
  EXPECT_NE(find_item(flagged_trace, "Database (.nsf semantics; may contain documents)"), nullptr);
  EXPECT_NE(find_item(flagged_trace, "0x0010"), nullptr);
  for (const TracedItem& item : flagged_trace.items) EXPECT_EQ(item.text.find("Template"), std::string::npos) << item.text;
}

}  // namespace
