// Placement in the window, read from the draw trace of headless frames at 1600 x 1000: wrapped
// rows take the height of their lines, notices keep clear of the title and of each other, names
// are cut in the middle, texts and controls stay inside their panes, node labels inside the
// canvas, and notices go with what they describe.

#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <utility>

#include "app/app.hpp"
#include "app/central_view.hpp"
#include "app/open_evidence.hpp"
#include "harness/gui_harness.hpp"
#include "support/attachment_fixture.hpp"
#include "support/export_fixture.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"
#include "ui/fonts.hpp"

namespace {

using gui_test::find_by_tooltip;
using gui_test::find_item;
using ui::TracedItem;

constexpr float kSlack = 0.5f;

bool overlap(const TracedItem& a, const TracedItem& b) {
  return a.x + kSlack < b.x + b.width && b.x + kSlack < a.x + a.width && a.y + kSlack < b.y + b.height &&
         b.y + kSlack < a.y + a.height;
}

// Whether the item lies across the side edges of the area it was drawn into (beyond `slack`).
bool cut_at_side(const TracedItem& item, float slack = kSlack) {
  return item.x < item.clip_left - slack || item.x + item.width > item.clip_right + slack;
}
bool cut_at_top_or_foot(const TracedItem& item) {
  return item.y < item.clip_top - kSlack || item.y + item.height > item.clip_bottom + kSlack;
}

std::string describe(const TracedItem& item) {
  return "\"" + item.text + "\" at (" + std::to_string(item.x) + ", " + std::to_string(item.y) + ") size (" +
         std::to_string(item.width) + ", " + std::to_string(item.height) + ") in clip (" +
         std::to_string(item.clip_left) + ", " + std::to_string(item.clip_top) + ")-(" + std::to_string(item.clip_right) +
         ", " + std::to_string(item.clip_bottom) + ")";
}

// The items of the trace from the first whose text starts with `first` up to (not including) the
// first after it whose text starts with `end`; a text drawn in lines by its lines.
std::vector<TracedItem> items_between(const ui::DrawTrace& trace, std::string_view first, std::string_view end) {
  std::vector<TracedItem> found;
  bool inside = false;
  for (const TracedItem& item : trace.items) {
    if (!inside && item.text.starts_with(first)) inside = true;
    else if (inside && item.text.starts_with(end)) break;
    if (inside && item.kind != TracedItem::Kind::TextBlock) found.push_back(item);  // its lines are there
  }
  return found;
}

class Layout : public ::testing::Test {
 protected:
  explicit Layout(ImVec2 display = ImVec2(1600, 1000)) : harness_(display), app_(app::App::create(dialogs_)) {
    harness_.mouse_leaves();
    frame();
  }

  std::filesystem::path write_fixture(const std::string& name, const test_support::ExportFixtureOptions& options = {}) {
    const std::vector<std::uint8_t> bytes = test_support::build_export_fixture(options);
    const std::filesystem::path path = home_.root() / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  void select_note(std::uint32_t note_id) {
    for (std::size_t i = 0; i < app_.note_list->size(); ++i) {
      if ((*app_.note_list)[i].note_id == note_id) app_.list.selected_note = i;
    }
  }
  // Two frames: an auto-sized panel takes the size of its content from the frame after a change.
  const ui::DrawTrace& frame() {
    harness_.frame([this] { app_.update({}); });
    return harness_.frame([this] { app_.update({}); });
  }
  // Frames until `done` holds (a worker has answered), at most about two seconds.
  template <class Done>
  void frames_until(Done done) {
    ASSERT_TRUE(harness_.frames_until([this] { app_.update({}); }, done));
  }

  test_support::ScratchHome home_;
  gui_test::GuiHarness harness_;
  test_support::ScriptedFileDialogs dialogs_;
  app::App app_;
};

// Names of the revisers of a long-lived document, as real $UpdatedBy items hold them.
std::vector<std::string> many_revisers() {
  std::vector<std::string> names;
  for (int i = 1; i <= 16; ++i) names.push_back("CN=Reviewer " + std::to_string(i) + "/OU=Finance/O=Acme Holdings");
  return names;
}

// A $UpdatedBy list of a few hundred characters wraps to several lines: its row is as high as its
// lines, and neither the next rows nor SENDER AUTHENTICATION and the note's buttons are drawn over it.
TEST_F(Layout, LongFieldValuesTakeTheirLinesAndPushWhatFollows) {
  app::open_evidence_file(app_, write_fixture("long-field.nsf", {.updated_by = many_revisers()}));
  select_note(test_support::kMemoNote);
  const ui::DrawTrace& trace = frame();

  const auto name = std::find_if(trace.items.begin(), trace.items.end(),
                                 [](const TracedItem& item) { return item.text == "$UpdatedBy"; });
  ASSERT_NE(name, trace.items.end());
  ASSERT_NE(name + 1, trace.items.end());
  const TracedItem value = *(name + 1);
  EXPECT_TRUE(value.text.find("Reviewer 16") != std::string::npos) << value.text;
  EXPECT_GT(value.height, 40) << "the value wraps to several lines";
  EXPECT_FALSE(cut_at_side(value)) << describe(value);
  const std::vector<TracedItem> rows = items_between(trace, "Form", "SENDER AUTHENTICATION");
  ASSERT_GE(rows.size(), 6u);
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    for (std::size_t j = i + 1; j < rows.size(); ++j) {
      EXPECT_FALSE(overlap(rows[i], rows[j])) << describe(rows[i]) << " / " << describe(rows[j]);
    }
  }
  for (const char* below : {"SENDER AUTHENTICATION", "SHOW RAW ITEMS", "SAVE THIS NOTE AS EML / MSG"}) {
    const TracedItem* item = find_item(trace, below);
    ASSERT_NE(item, nullptr) << below;
    EXPECT_GE(item->y + kSlack, value.y + value.height) << below << " is drawn over the wrapped value";
  }
}

// Below the note detail: space 8, SHOW RAW ITEMS, space 10, SAVE THIS NOTE AS EML / MSG.
TEST_F(Layout, NoteActionsKeepTheirSpacing) {
  app::open_evidence_file(app_, write_fixture("actions.nsf", {}));
  select_note(test_support::kMemoNote);
  const ui::DrawTrace& trace = frame();
  const auto raw = std::find_if(trace.items.begin(), trace.items.end(),
                                [](const TracedItem& item) { return item.text == "SHOW RAW ITEMS"; });
  ASSERT_NE(raw, trace.items.end());
  ASSERT_NE(raw, trace.items.begin());
  const TracedItem* save = find_item(trace, "SAVE THIS NOTE AS EML / MSG");
  ASSERT_NE(save, nullptr);
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const TracedItem& above = *(raw - 1);
  EXPECT_FLOAT_EQ(raw->y - (above.y + above.height), 8 + 2 * spacing) << describe(above);
  EXPECT_FLOAT_EQ(save->y - (raw->y + raw->height), 10 + 2 * spacing);
}

struct NoticeCase {
  const char* name;
  float width;
  std::string info, warning;
  bool warning_last;
};

class NoticeLayout : public Layout, public ::testing::WithParamInterface<NoticeCase> {
 protected:
  NoticeLayout() : Layout(ImVec2(GetParam().width, 1000)) {}
};

// Two notices at once: neither is drawn over the title or over the other, each stays inside the
// top panel, a cut notice shows its whole text on hover, and stacked notices put the newest on top.
TEST_P(NoticeLayout, KeepClearOfTheTitleAndOfEachOther) {
  const NoticeCase& c = GetParam();
  if (c.warning_last) {
    app_.info_notice = c.info;
    frame();
    app_.warning_notice = c.warning;
  } else {
    app_.warning_notice = c.warning;
    frame();
    app_.info_notice = c.info;
  }
  const ui::DrawTrace& trace = frame();

  std::vector<TracedItem> title;
  for (const char* text : {"TARNWICK", " ZARUVEROV", "\xC2\xB7  RID AZORAD"}) {
    const TracedItem* item = find_item(trace, text);
    ASSERT_NE(item, nullptr) << text;
    title.push_back(*item);
  }
  std::vector<TracedItem> notices;
  for (const TracedItem& item : trace.items) {
    const bool label = item.text.starts_with("\xE2\x97\x8F  ") || item.text.starts_with("\xE2\x9A\xA0  ");
    if (label || item.tooltip == "Dismiss") notices.push_back(item);
  }
  ASSERT_EQ(notices.size(), 4u);
  for (std::size_t i = 0; i < notices.size(); ++i) {
    EXPECT_FALSE(cut_at_side(notices[i])) << describe(notices[i]);
    EXPECT_FALSE(cut_at_top_or_foot(notices[i])) << describe(notices[i]);
    for (const TracedItem& part : title) EXPECT_FALSE(overlap(notices[i], part)) << describe(notices[i]);
    for (std::size_t j = i + 1; j < notices.size(); ++j) {
      EXPECT_FALSE(overlap(notices[i], notices[j])) << describe(notices[i]) << " / " << describe(notices[j]);
    }
  }
  for (const auto& [marker, text] : {std::pair{"\xE2\x97\x8F  ", c.info}, std::pair{"\xE2\x9A\xA0  ", c.warning}}) {
    const std::string whole = marker + text;
    const std::string_view prefix = marker;  // a structured binding cannot be captured by clang 14
    const auto label = std::find_if(notices.begin(), notices.end(),
                                    [&](const TracedItem& item) { return item.text.starts_with(prefix); });
    ASSERT_NE(label, notices.end());
    if (label->text != whole) {
      EXPECT_EQ(label->tooltip, whole) << "a cut notice shows its whole text on hover";
      EXPECT_TRUE(label->text.ends_with(text.substr(text.size() - 12))) << label->text << ": the end is kept";
    }
  }
  const TracedItem& info = *std::find_if(notices.begin(), notices.end(),
                                         [](const TracedItem& item) { return item.text.starts_with("\xE2\x97\x8F"); });
  const TracedItem& warning = *std::find_if(
      notices.begin(), notices.end(), [](const TracedItem& item) { return item.text.starts_with("\xE2\x9A\xA0"); });
  if (info.y + info.height <= warning.y || warning.y + warning.height <= info.y) {
    EXPECT_EQ(warning.y < info.y, c.warning_last) << "stacked, the newest is on top";
  } else {
    EXPECT_LT(info.x, warning.x) << "in one row the information notice stands left";
  }
}

class ScreenLayout : public Layout {
 protected:
  ScreenLayout() : Layout(ImVec2(1280, 800)) {}
};

// A notice with room to spare is drawn whole, marker and text, whatever its length; so are two
// that fit side by side.
TEST_F(ScreenLayout, ANoticeThatFitsIsDrawnWhole) {
  const std::vector<std::string> texts = {"Open an NSF first.", "Open an NSF before searching.", "Exported 3 notes",
                                          "Note list filtered to Week 2021-W07 (4 notes)", "x",
                                          "Saved /home/examiner/cases/2024-0173/exports/WWW_mmm_iii_lll.eml (12 KB)"};
  for (const std::string& text : texts) {
    for (const bool warning : {true, false}) {
      app_.warning_notice.reset();
      app_.info_notice.reset();
      (warning ? app_.warning_notice : app_.info_notice) = text;
      const std::string whole = (warning ? "\xE2\x9A\xA0  " : "\xE2\x97\x8F  ") + text;
      const TracedItem* label = find_item(frame(), whole);
      EXPECT_NE(label, nullptr) << whole;
    }
  }
  app_.warning_notice = "Open an NSF first.";
  app_.info_notice = "Exported 3 notes";
  const ui::DrawTrace& both = frame();
  EXPECT_NE(find_item(both, "\xE2\x9A\xA0  Open an NSF first."), nullptr);
  EXPECT_NE(find_item(both, "\xE2\x97\x8F  Exported 3 notes"), nullptr);
}

const std::string kSavedPath =
    "Saved /home/examiner/cases/2024-0173/exports/custodian-hfinn/single-notes/0x000001A2-quarterly-figures.msg";
const std::string kCannotOpen =
    "Cannot open /home/examiner/cases/2024-0173/evidence/custodian-hfinn/attachments/notes-export-readme.txt - see the "
    "REPORT UNSUPPORTED FILE TO TARNWICK window.";

INSTANTIATE_TEST_SUITE_P(
    Widths, NoticeLayout,
    ::testing::Values(NoticeCase{"LongPathsWide", 1600, kSavedPath, kCannotOpen, true},
                      NoticeCase{"LongPathsNarrow", 900, kSavedPath, kCannotOpen, false},
                      NoticeCase{"ShortInOneRow", 1600, "Theme switched", "Open an NSF before searching.", true}),
    [](const ::testing::TestParamInfo<NoticeCase>& param) { return param.param.name; });

// Databases of one custodian's folder differ towards the end of their names: the coverage rows keep
// that end and tell them apart, and each shows its whole path on hover.
TEST_F(Layout, CoverageRowsKeepTheDistinguishingEndOfEachName) {
  const std::vector<std::string> names = {
      "HCL-TECH-SOFTWARE__domino-jnx__invalidtimedate.nsf", "HCL-TECH-SOFTWARE__domino-jnx__knowndt.nsf",
      "HCL-TECH-SOFTWARE__domino-jnx__sample.nsf",          "HCL-TECH-SOFTWARE__domino-jnx__signeddoc.nsf",
      "HCL-TECH-SOFTWARE__domino-notebook-ntf__DE-notebook12.ntf",
      "HCL-TECH-SOFTWARE__domino-notebook-ntf__EN-notebook12.ntf",
  };
  for (const std::string& name : names) {
    app_.cross_search.rows.push_back(
        {name, std::string(64, 'c'), std::nullopt, 12, 0, std::filesystem::path("/evidence/custodian-a") / name});
  }
  app_.select_tool(app::Tool::CrossSearch);
  app_.cross_search.open = true;
  const ui::DrawTrace& trace = frame();

  std::set<std::string> shown;
  for (const std::string& name : names) {
    const std::string path = "/evidence/custodian-a/" + name;
    const TracedItem* row = find_by_tooltip(trace, path);
    ASSERT_NE(row, nullptr) << path;
    EXPECT_TRUE(row->text.find(name.substr(name.size() - 10)) != std::string::npos) << row->text;
    EXPECT_FALSE(cut_at_side(*row)) << describe(*row);
    shown.insert(row->text.substr(0, row->text.find("  ")));
  }
  EXPECT_EQ(shown.size(), names.size()) << "every name reads differently";
}

// The window at its default size, 1280 x 800.
class DefaultSize : public Layout {
 protected:
  DefaultSize() : Layout(ImVec2(1280, 800)) {}
};

// With the rail pinned open in the default window: the side panel's export line wraps inside the
// panel, and no control of any tool's view is cut at the edge of its pane (rows of check boxes
// wrap instead).
TEST_F(DefaultSize, TextsAndControlsStayInsideTheirPanes) {
  std::string name = "custodian-hfinn";
  while (name.size() < 230) name += "-mailbox-archive";
  name += "-2019.nsf";
  app::open_evidence_file(app_, write_fixture(name));
  app_.rail_pinned = true;
  app_.export_status = exports::ExportStatus{
      true, "5 notes to /home/examiner/cases/2024-0173/exports/custodian-hfinn/mail-export-20240102T030405Z.pst "
            "(no messages were left out; 2 notes carried no recipients)",
      "/home/examiner/cases/2024-0173/exports/custodian-hfinn/mail-export-20240102T030405Z.pst"};
  const ui::DrawTrace& listed = frame();
  const TracedItem* exported = find_item(listed, exports::export_status_line(*app_.export_status));
  ASSERT_NE(exported, nullptr);
  EXPECT_FALSE(cut_at_side(*exported)) << describe(*exported);
  const TracedItem* documents_only = find_item(listed, "Documents only");
  ASSERT_NE(documents_only, nullptr);
  EXPECT_GE(documents_only->y + kSlack, exported->y + exported->height);
  // The status bar cuts a long file name in its middle before the theme toggle and About.
  const auto status = std::find_if(listed.items.begin(), listed.items.end(),
                                   [](const TracedItem& item) { return item.text.ends_with("-2019.nsf"); });
  ASSERT_NE(status, listed.items.end());
  EXPECT_NE(status->text.find("\u2026"), std::string::npos) << status->text;
  EXPECT_TRUE(status->tooltip.ends_with(name)) << "the whole name shows on hover";
  for (const TracedItem* control : {find_by_tooltip(listed, "Switch to light theme"), find_item(listed, "About")}) {
    ASSERT_NE(control, nullptr);
    EXPECT_FALSE(overlap(*status, *control)) << describe(*status);
  }

  for (const app::Tool tool : {app::Tool::Search, app::Tool::CommMap, app::Tool::Attachments, app::Tool::Carve,
                               app::Tool::Records, app::Tool::Timeline, app::Tool::CrossSearch, app::Tool::CustodyLog,
                               app::Tool::Container, app::Tool::Report, app::Tool::Yara}) {
    app_.select_tool(tool);
    if (tool == app::Tool::CrossSearch) app_.cross_search.open = true;
    const ui::DrawTrace& trace = frame();
    for (const TracedItem& item : trace.items) {
      if (item.kind != TracedItem::Kind::Button || item.width <= 0) continue;
      // A selectable row reaches half the item spacing into the pane's margin, where it is clipped.
      EXPECT_FALSE(cut_at_side(item, 4.5f)) << "tool " << static_cast<int>(tool) << ": " << describe(item);
    }
  }
}

// A note's attachment of a 300-character name: the name is cut in its middle, its size and kind
// and its save button stay inside the pane, and the whole name shows on hover.
TEST_F(DefaultSize, LongAttachmentNameInANoteKeepsItsSaveButtonInThePane) {
  const auto& files = test_support::attachment_fixture_files();
  const auto named = std::find_if(files.begin(), files.end(),
                                  [](const test_support::AttachmentFixtureFile& file) { return file.name.size() > 200; });
  ASSERT_NE(named, files.end());
  const std::vector<std::uint8_t> bytes = test_support::build_attachment_fixture();
  const std::filesystem::path path = home_.root() / "attachments.nsf";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  app::open_evidence_file(app_, path);
  select_note(named->note_id);
  const ui::DrawTrace& trace = frame();

  const auto label = std::find_if(trace.items.begin(), trace.items.end(), [&](const TracedItem& item) {
    return item.tooltip.starts_with(named->name + "  (");
  });
  ASSERT_NE(label, trace.items.end());
  EXPECT_NE(label->text, label->tooltip);
  EXPECT_TRUE(label->text.ends_with(" bytes, file)")) << label->text;
  EXPECT_FALSE(cut_at_side(*label)) << describe(*label);
  const TracedItem* save = find_by_tooltip(trace, named->name);
  ASSERT_NE(save, nullptr);
  EXPECT_FALSE(cut_at_side(*save)) << describe(*save);
}

// The chart's top tick label is centred on the chart's top edge: its upper half must still be in
// view, and so must every other label of the axis.
TEST_F(Layout, TimelineTickLabelsAreWhole) {
  app::open_evidence_file(app_, write_fixture("timeline.nsf"));
  app_.select_tool(app::Tool::Timeline);
  frames_until([this] { return app_.timeline.histogram.has_value() && !app_.timeline.receiver; });
  const ui::DrawTrace& trace = frame();
  std::size_t ticks = 0;
  for (const TracedItem& item : trace.items) {
    if (item.tooltip != "tick" && item.tooltip != "bin label") continue;
    ++ticks;
    EXPECT_FALSE(cut_at_side(item)) << describe(item);
    EXPECT_FALSE(cut_at_top_or_foot(item)) << describe(item);
  }
  EXPECT_GE(ticks, 3u);
}

// A map whose participants sit near every edge and corner: each label lies inside the canvas and
// off its own node, above the node where below would leave the canvas.
TEST_F(Layout, CommMapLabelsStayInsideTheCanvasAndOffTheirNodes) {
  app::open_evidence_file(app_, write_fixture("map.nsf"));
  correspondence::ContactGraph graph;
  const std::vector<std::array<float, 2>> places = {{0.5f, 0.5f},   {0.05f, 0.05f}, {0.95f, 0.05f}, {0.05f, 0.95f},
                                                    {0.95f, 0.95f}, {0.5f, 0.95f},  {0.5f, 0.05f},  {0.05f, 0.5f},
                                                    {0.95f, 0.5f}};
  for (std::size_t i = 0; i < places.size(); ++i) {
    correspondence::ContactNode node;
    node.key = "participant" + std::to_string(i) + "@example.org";
    node.display_name = "Participant Number " + std::to_string(i) + "/Northern Region/Acme Holdings";
    node.sent = 10 - i / 2;
    node.position = places[i];
    graph.nodes.push_back(node);
  }
  graph.max_volume = 10;
  graph.total_participants = graph.nodes.size();
  graph.notes_with_correspondence = 10;
  app_.comm_map.graph = graph;
  app_.comm_map.shown_docs_only = app_.comm_map.docs_only;  // the result on hand answers the checkbox
  app_.select_tool(app::Tool::CommMap);
  const ui::DrawTrace& trace = frame();

  std::size_t labels = 0;
  for (std::size_t i = 0; i < trace.items.size(); ++i) {
    const TracedItem& label = trace.items[i];
    if (label.tooltip != "cm_label") continue;
    ++labels;
    ASSERT_GT(i, 0u);
    const TracedItem& node = trace.items[i - 1];
    ASSERT_EQ(node.tooltip, "cm_node");
    EXPECT_FALSE(cut_at_side(label)) << describe(label);
    EXPECT_FALSE(cut_at_top_or_foot(label)) << describe(label);
    const float radius = node.size;  // the trace gives a node's radius as its size
    TracedItem circle = node;
    circle.x = node.x + node.width / 2 - radius;
    circle.y = node.y + node.width / 2 - radius;
    circle.width = circle.height = 2 * radius;
    EXPECT_FALSE(overlap(label, circle)) << describe(label);
  }
  EXPECT_EQ(labels, places.size()) << "every participant here has a share above a quarter";
}

// A notice about the previous evidence goes with the next open; the filter notice goes when the
// filter it describes is cleared.
TEST_F(Layout, NoticesGoWithWhatTheyDescribe) {
  const std::filesystem::path first = write_fixture("first.nsf");
  app::open_evidence_file(app_, first);
  app_.info_notice = "Saved " + (home_.root() / "memo.msg").string();
  frame();
  app::open_evidence_file(app_, write_fixture("second.nsf"));
  EXPECT_EQ(find_item(frame(), "\xE2\x97\x8F  Saved " + (home_.root() / "memo.msg").string()), nullptr);
  EXPECT_FALSE(app_.info_notice);

  app_.list.list_restriction = notes::ListRestriction{"1997-10", {0, 1}};
  app_.list.rows_dirty = true;
  app::CentralAction action;
  action.timeline_filter = app::TimelineFilterApplied{"1997-10", 2};
  app::carry_out_central_actions(app_, std::move(action));
  const std::string notice = "\xE2\x97\x8F  Note list filtered to 1997-10 (2 notes)";
  ASSERT_NE(find_item(frame(), notice), nullptr);
  const TracedItem* clear = find_by_tooltip(harness_.last(), "clear-restriction");
  ASSERT_NE(clear, nullptr);
  const TracedItem button = *clear;
  harness_.click(button, [this] { app_.update({}); });
  harness_.mouse_leaves();
  EXPECT_FALSE(app_.list.list_restriction);
  EXPECT_EQ(find_item(frame(), notice), nullptr);

  // Another notice that took the filter's place stays when the filter goes.
  app_.list.list_restriction = notes::ListRestriction{"1997-11", {0}};
  action = {};
  action.timeline_filter = app::TimelineFilterApplied{"1997-11", 1};
  app::carry_out_central_actions(app_, std::move(action));
  app_.info_notice = "Container written to /tmp/case.zip";
  frame();
  app_.list.list_restriction.reset();
  frame();
  EXPECT_EQ(app_.info_notice, "Container written to /tmp/case.zip");
}

}  // namespace
