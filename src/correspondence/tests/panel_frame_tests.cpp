// Both panels drawn headless, their walks taken in by the window's intake.

#include <gtest/gtest.h>

#include <imgui.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/app.hpp"
#include "app/central_view.hpp"
#include "app/open_evidence.hpp"
#include "app/worker_intake.hpp"
#include "correspondence/comm_map_panel.hpp"
#include "correspondence/timeline_panel.hpp"
#include "custody/chain_log.hpp"
#include "harness/gui_harness.hpp"
#include "shared/scan_cache.hpp"
#include "support/temp_env.hpp"
#include "ui/palette.hpp"
#include "walk_fixture.hpp"

namespace {

using namespace correspondence;
using gui_test::find_item;
using test_support::ItemSpec;

// The Julian day number of 1970-01-01, so adding n gives the nth day after the Unix epoch.
constexpr std::uint32_t kEpochDay = 2'440'588;

// A database of mails, each from "a@x.com" to one recipient, modified and posted on day `i`.
std::vector<std::uint8_t> mail_database(int mails) {
  // Mails are 40 days apart: three of them fall on 1970-01-01, 1970-02-10 and 1970-03-22, one in
  // each month. The tests rely on this for their month bars and date range.
  std::vector<test_support::PlannedNote> notes;
  for (int i = 0; i < mails; ++i) {
    // Each name_id is a position in the name table passed below, counted from 0: 1 is From, 2 is
    // SendTo and 3 is PostedDate. Reordering that table would give the items other names.
    notes.push_back({.note_id = static_cast<std::uint32_t>(4 * (i + 1)),
                     .items = {{.name_id = 1, .value = test_support::text_value("a@x.com")},
                               {.name_id = 2, .value = test_support::text_value("r" + std::to_string(i) + "@x.com")},
                               {.name_id = 3, .flags = 0x000C, .value = correspondence_test::timedate(0, kEpochDay + 40 * i)}}});
  }
  return test_support::build_legacy_database(20, notes, {}, {{"Form", 5, 0}, {"From", 5, 0}, {"SendTo", 5, 0},
                                                             {"PostedDate", 4, 0}});
}

// An App with a database opened, drawing one tool panel per frame and taking in its walk.
class PanelFrames {
 public:
  explicit PanelFrames(int mails = 3) {
    const std::filesystem::path path = home_.root() / "mail.nsf";
    const auto bytes = mail_database(mails);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened as evidence.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    app_.custody = custody::make_custody_log("test-session");
    app::open_evidence_file(app_, path);
  }
  app::App& app() { return app_; }
  // Built anew from the App on each call, so a frame sees whatever evidence the App holds at that
  // moment.
  WalkSource source() const { return {app_.evidence_bytes, app_.note_list, app_.item_names, app_.item_kinds}; }

  const ui::DrawTrace& timeline_frame() {
    return harness_.frame([this] { timeline_body(); });
  }
  const ui::DrawTrace& comm_map_frame() {
    return harness_.frame([this] { comm_map_body(); });
  }
  // The item usually lies in the trace of an earlier frame, and clicking redraws that trace, so it
  // is copied before the harness runs.
  const ui::DrawTrace& click_timeline(const ui::TracedItem& item) {
    const ui::TracedItem copy = item;
    return harness_.click(copy, [this] { timeline_body(); });
  }
  const ui::DrawTrace& click_comm_map(const ui::TracedItem& item) {
    const ui::TracedItem copy = item;
    return harness_.click(copy, [this] { comm_map_body(); });
  }
  // Frames until the walk has ended.
  void finish_timeline() {
    // The comma draws a frame first and tests the receiver afterwards, so the first pass can start
    // a walk that a changed setting calls for. The loop gives up after 2000 frames without
    // failing; the caller's own checks must notice an unfinished walk. The frame after the loop
    // draws the settled state.
    for (int i = 0; i < 2000 && (timeline_frame(), app_.timeline.receiver); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    timeline_frame();
  }
  void finish_comm_map() {
    // Same scheme as finish_timeline: draw, then look at the receiver, with the same limit on the
    // number of frames.
    for (int i = 0; i < 2000 && (comm_map_frame(), app_.comm_map.receiver); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    comm_map_frame();
  }

  // Set when a panel returns something and never cleared by a later frame. A test that expects no
  // result must reset it first, or it reads the previous click.
  std::optional<TimelineBar> last_bar;
  std::optional<std::uint64_t> last_note;
  std::vector<CarvedTime> carved;

 private:
  // Results are taken in before the panel is drawn, so a walk that has ended shows in the same
  // frame. Position and size are fixed to keep items in place between the frame that finds them
  // and the click.
  void timeline_body() {
    app::take_worker_results(app_);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1200, 780));
    ImGui::Begin("panel");
    bool open = true;
    const TimelinePanelInput input{source(), carved, nullptr, std::nullopt};
    if (auto bar = draw_timeline_panel(palette_, app_.timeline, input, open)) last_bar = bar;
    ImGui::End();
  }
  void comm_map_body() {
    app::take_worker_results(app_);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1200, 780));
    ImGui::Begin("panel");
    bool open = true;
    if (auto note = draw_comm_map_panel(palette_, app_.comm_map, source(), shared::DisplayZone(), open)) last_note = note;
    ImGui::End();
  }

  // Declared first so that it is constructed before the App and destroyed after it; the database
  // file lies under its root.
  test_support::ScratchHome home_;
  gui_test::GuiHarness harness_;
  ui::Palette palette_ = ui::make_palette(ui::Theme::Dark);
  app::App app_;
};

// Bars are recognised by the tooltip "tl_bin" and carry their label as text. The labels are
// copied, so they outlast the next redraw.
std::vector<std::string> bin_labels(const ui::DrawTrace& trace) {
  std::vector<std::string> out;
  for (const auto& item : trace.items) {
    if (item.tooltip == "tl_bin") out.push_back(item.text);
  }
  return out;
}

TEST(TimelinePanelFrames, WalksOnceRebinsWithoutWalkingAndLoadsCachesPerSource) {
  PanelFrames frames;
  frames.timeline_frame();
  // Drawing the panel is enough to start the walk; nothing was clicked.
  EXPECT_TRUE(frames.app().timeline.receiver.has_value());  // Modified, all notes, by month
  frames.finish_timeline();
  ASSERT_TRUE(frames.app().timeline.histogram.has_value());
  // Empty after a fresh walk and set when the result came from the cache, which is how the later
  // steps tell the two apart.
  EXPECT_FALSE(frames.app().timeline.cache_captured_utc.has_value());

  // A bin size or clock change rebins the points held; nothing walks.
  frames.click_timeline(*find_item(frames.timeline_frame(), "Year"));
  EXPECT_FALSE(frames.app().timeline.receiver.has_value());
  EXPECT_EQ(frames.app().timeline.bin_size, BinSize::Year);
  frames.click_timeline(*find_item(frames.timeline_frame(), "UTC"));
  EXPECT_FALSE(frames.app().timeline.receiver.has_value());
  EXPECT_EQ(frames.app().timeline.time_basis, TimeBasis::Utc);

  // Another source walks; returning to Modified loads the cache the first walk wrote.
  frames.click_timeline(*find_item(frames.timeline_frame(), "Posted / Delivered"));
  EXPECT_TRUE(frames.app().timeline.receiver.has_value());
  frames.finish_timeline();
  const auto& posted = frames.timeline_frame();
  // The Year bins chosen earlier survive the change of source, so three dates in one year make a
  // single bar.
  EXPECT_EQ(bin_labels(posted), (std::vector<std::string>{"1970"}));
  // The last mail is 80 days after the first: 31 days of January and 28 of February leave 21,
  // which is March 22.
  ASSERT_NE(find_item(posted, "3 dated notes from 1970-01-01 to 1970-03-22"), nullptr);
  frames.click_timeline(*find_item(posted, "Modified"));
  // No receiver together with a capture time shows that the points were loaded, not walked again.
  EXPECT_FALSE(frames.app().timeline.receiver.has_value());
  EXPECT_TRUE(frames.app().timeline.cache_captured_utc.has_value());
  const auto& loaded = frames.timeline_frame();
  ASSERT_NE(find_item(loaded, "Re-scan"), nullptr);

  // Re-scan deletes every cached result of the evidence, every kind, and walks again.
  const std::string sha = *frames.app().timeline.evidence_sha256;
  const auto folder = shared::make_scan_cache_path(sha, "x", "")->parent_path();
  // Entries of kinds the timeline does not write, to show that deletion goes by evidence and not
  // by panel.
  for (const char* kind : {"attachments", "carve-checkpoint"}) {
    std::ofstream(*shared::make_scan_cache_path(sha, kind, "")) << "{}";
  }
  frames.click_timeline(*find_item(loaded, "Re-scan"));
  frames.timeline_frame();
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // rfind with position 0 returns 0 only when the name begins with the digest. This is checked
    // before the new walk is taken in, because a finished walk leaves a cache file with that same
    // beginning.
    EXPECT_NE(entry.path().filename().string().rfind(sha, 0), 0u) << entry.path();
  }
  EXPECT_TRUE(frames.app().timeline.receiver.has_value());
  frames.finish_timeline();
}

TEST(TimelinePanelFrames, BarClickReturnsItsNotesAndCarvedBarsReturnNothing) {
  PanelFrames frames;
  frames.finish_timeline();
  // Set directly in the state instead of by a click; the next frame notices the new basis and
  // starts its walk.
  frames.app().timeline.date_basis = DateBasis::Posted;
  frames.finish_timeline();
  const auto& chart = frames.timeline_frame();
  const ui::TracedItem* bar = find_item(chart, "1970-02");
  ASSERT_NE(bar, nullptr);
  frames.click_timeline(*bar);
  ASSERT_TRUE(frames.last_bar.has_value());
  EXPECT_EQ(frames.last_bar->label, "1970-02");
  // The second mail, posted on day 40, is the only one in February and stands at position 1 in the
  // list.
  EXPECT_EQ(frames.last_bar->notes, std::vector<std::uint64_t>{1});

  // Handed to the shell: the list keeps the bar's notes and the timeline closes.
  frames.app().tool_views.select(app::Tool::Timeline);
  const app::TimelineFilterApplied applied = app::apply_timeline_bar(frames.app(), {"1970-02", {1, 1, 99}});
  EXPECT_EQ(applied.notes, 1u);  // repeats and positions outside the list dropped
  EXPECT_EQ(frames.app().list.list_restriction->rows, std::set<std::size_t>{1});
  EXPECT_FALSE(frames.app().tool_views.shown(app::Tool::Timeline));

  // Clears the earlier bar, so that an empty value at the end can only mean the carved bar
  // returned nothing.
  frames.last_bar.reset();
  // One day and 40 days after the epoch, which puts one candidate in January and one in February
  // 1970.
  frames.carved = {{86'400, 0}, {86'400 * 40, 60}};
  frames.click_timeline(*find_item(frames.timeline_frame(), "Carved candidates (2)"));
  const auto& carved = frames.timeline_frame();
  ASSERT_NE(find_item(carved, "\u26A0 These bars are CANDIDATES recovered by structural validation, not "
                              "identity-verified notes. Their dates come from the same header field, and nothing "
                              "here confirms the records are what they appear to be."),
            nullptr);
  frames.click_timeline(*find_item(carved, "1970-01"));
  EXPECT_FALSE(frames.last_bar.has_value());
}

TEST(TimelinePanelFrames, FailedWalkKeepsItsTextUntilTheChoiceChanges) {
  gui_test::GuiHarness harness;
  const ui::Palette palette = ui::make_palette(ui::Theme::Dark);
  TimelineState state;
  // One hundred equal bytes cannot be opened as a database, while three default headers give the
  // walk a list to work on. The panel therefore starts a walk that has to fail.
  const WalkSource junk{platform::make_file_bytes(std::vector<std::uint8_t>(100, 0xEE)),
                        std::make_shared<const std::vector<nsf::NoteHeader>>(3),
                        std::make_shared<const std::vector<std::string>>(),
                        std::make_shared<const std::vector<std::uint8_t>>()};
  // There is no App here, so the body does the intake itself: it drains the job into the state
  // first and then draws.
  const auto body = [&] {
    shared::drain_worker_job(state.receiver, [&](TimelineEvent&& e) { return apply_timeline_event(state, std::move(e)); });
    ImGui::Begin("panel");
    bool open = true;
    draw_timeline_panel(palette, state, {junk, {}, nullptr, std::nullopt}, open);
    ImGui::End();
  };
  harness.frame(body);
  for (int i = 0; i < 1000 && state.receiver; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    harness.frame(body);
  }
  ASSERT_TRUE(state.error.has_value());
  // Only the beginning is fixed; the reason after it may vary.
  EXPECT_EQ(state.error->rfind("reopen NSF: ", 0), 0u);
  // A panel that took a failure for a missing result would start a walk on every frame. The error
  // has to hold that back while the settings stay the same.
  for (int i = 0; i < 5; ++i) {
    const auto& trace = harness.frame(body);
    EXPECT_FALSE(state.receiver.has_value());
    EXPECT_NE(find_item(trace, "\u26A0 " + *state.error), nullptr);
  }
  state.docs_only = true;
  harness.frame(body);
  EXPECT_TRUE(state.receiver.has_value() || state.error.has_value());
}

TEST(CommMapPanelFrames, GraphListSelectionAndDoubleClick) {
  PanelFrames frames(3);
  frames.comm_map_frame();
  EXPECT_TRUE(frames.app().comm_map.receiver.has_value());
  frames.finish_comm_map();
  const auto& result = frames.comm_map_frame();
  ASSERT_NE(find_item(result, "4 participants across 3 notes with correspondence"), nullptr);
  EXPECT_EQ(find_item(result, "\u26A0 Showing the 4 busiest of 4 participants - the map is a summary, not the full "
                              "contact list."),
            nullptr);
  const ui::TracedItem* found = find_item(result, contact_row_text(0, frames.app().comm_map.graph->nodes[0]));
  ASSERT_NE(found, nullptr);
  const ui::TracedItem busiest = *found;  // the trace is redrawn by the clicks
  frames.click_comm_map(busiest);
  EXPECT_EQ(frames.app().comm_map.selected, std::optional<std::uint64_t>(0));
  // A second click on the same row soon after the first counts as a double click and opens a note;
  // the first click only selected the contact.
  frames.click_comm_map(busiest);
  EXPECT_EQ(frames.last_note, std::optional<std::uint64_t>(0));  // the first row naming a@x.com

  // A row of the selected contact opens its note.
  frames.last_note.reset();
  const auto& selected = frames.comm_map_frame();
  const std::string line = contact_note_line(frames.app().comm_map.rows[2], frames.app().comm_map.graph->nodes[0], shared::DisplayZone());
  // Ten characters of date, three blanks and "-> r" make 17. The arrow points away because the
  // selected contact is the sender.
  EXPECT_EQ(line.substr(0, 17), "1970-03-22   -> r");
  const ui::TracedItem* row = find_item(selected, line);
  ASSERT_NE(row, nullptr) << line;
  frames.click_comm_map(*row);
  EXPECT_EQ(frames.last_note, std::optional<std::uint64_t>(2));
}

TEST(CommMapPanelFrames, CapNoticeAt70Correspondents) {
  gui_test::GuiHarness harness;
  const ui::Palette palette = ui::make_palette(ui::Theme::Dark);
  CommMapState state;
  // Each row has an empty sender and one recipient of its own, so 70 rows give exactly 70
  // participants, ten more than the map shows.
  for (int i = 0; i < 70; ++i) state.rows.push_back({static_cast<std::uint64_t>(i), 0, "", {"p" + std::to_string(i) + "@x"}, "", {}});
  state.graph = build_contact_graph(state.rows);
  // Marks the rows as made under the current setting, so the panel draws them as they are instead
  // of looking for a new result from the empty source.
  state.shown_docs_only = state.docs_only;
  const WalkSource none{};
  const auto& trace = harness.frame([&] {
    ImGui::Begin("panel");
    bool open = true;
    draw_comm_map_panel(palette, state, none, shared::DisplayZone(), open);
    ImGui::End();
  });
  EXPECT_NE(find_item(trace, "\u26A0 Showing the 60 busiest of 70 participants - the map is a summary, not the full "
                             "contact list."),
            nullptr);
}

TEST(CommMapGeometry, RadiiEdgesAndLabels) {
  EXPECT_FLOAT_EQ(node_radius(1.0f), 18.0f);
  EXPECT_FLOAT_EQ(node_radius(0.25f), 11.0f);
  // A share of exactly 0.25 gets no label, so the limit itself lies on the unlabelled side.
  EXPECT_FALSE(node_labelled(0.25f));
  EXPECT_TRUE(node_labelled(0.3f));
  const ui::Color secondary{154, 167, 184, 255};
  const EdgeStyle widest = edge_style(10, 10, secondary);
  EXPECT_FLOAT_EQ(widest.width, 3.6f);
  // Alpha follows the count: 0.75 of 255 is 191.25, stored as 191, and the half-count edge below
  // has 127.5, stored as 128. The other channels stay as given.
  EXPECT_EQ(widest.color, (ui::Color{154, 167, 184, 191}));
  const EdgeStyle half = edge_style(5, 10, secondary);
  EXPECT_FLOAT_EQ(half.width, 2.1f);
  EXPECT_EQ(half.color.a, 128);
  // 194 times 1.5 is 291 and stops at 255, while 70 becomes 105. Without the limit a bright
  // channel would wrap round in a byte.
  EXPECT_EQ(scale_color({0, 194, 70, 255}, 1.5f), (ui::Color{0, 255, 105, 255}));
  ContactNode quarter;
  quarter.sent = 1;
  quarter.received = 2;
  // Sent and received count together: (1 + 2) / 12. A busiest total of 0 gives a share of 0
  // instead of a division by zero.
  EXPECT_FLOAT_EQ(node_share(quarter, 12), 0.25f);
  EXPECT_FLOAT_EQ(node_share(quarter, 0), 0.0f);
}

TEST(CommMapRows, ContactAndNoteLineTexts) {
  ContactNode jane;
  jane.key = "jane@x.com";
  jane.display_name = "Jane Roe";
  jane.sent = 3;
  jane.received = 12;
  // Position 0 is shown as rank 1. The name is padded to 44 characters, 8 of text and 36 blanks,
  // and each count ends six characters after its word, so the rows line up.
  EXPECT_EQ(contact_row_text(0, jane), "   1  Jane Roe" + std::string(36, ' ') + "  sent     3  recv    12");
  const Correspondence sent{0, 1, "Jane <jane@x.com>", {"CN=Bob/O=Acme", "carl@x.com"}, "  ", 0};
  EXPECT_EQ(contact_note_line(sent, jane, shared::DisplayZone()),
            "1970-01-01   -> Bob/Acme; carl@x.com" + std::string(8, ' ') + "  (no subject)");
  const Correspondence received{0, 1, "CN=Bob/O=Acme", {"jane@x.com"}, "Hello", std::nullopt};
  // The date column is 13 characters wide with or without a date, and the names are padded to 28:
  // "Bob/Acme" takes 8 and 20 blanks.
  EXPECT_EQ(contact_note_line(received, jane, shared::DisplayZone()), "(no date)    <- Bob/Acme" + std::string(20, ' ') + "  Hello");
}

TEST(TimelineGeometry, WidthsSlotsAndBars) {
  // 500 bars cannot fit in 200 at a useful width, so the slot stops at 0.5 and the bar fills it.
  const HistogramGeometry narrow = histogram_geometry(200, 500, 1);
  EXPECT_FLOAT_EQ(narrow.width, 200);
  EXPECT_FLOAT_EQ(narrow.slot, 0.5f);
  EXPECT_FLOAT_EQ(narrow.bar_width, 0.5f);
  // The zoom applies to the plot and not to the 44 beside it: 544 - 44 = 500, times 3, plus 44. A
  // zoom below 1 does not shrink the chart under the available width.
  EXPECT_FLOAT_EQ(histogram_geometry(544, 10, 3).width, 3 * 500 + 44);
  EXPECT_FLOAT_EQ(histogram_geometry(544, 10, 0.5f).width, 544);
  EXPECT_FLOAT_EQ(histogram_geometry(50, 1, 1).width, 120);  // the available width raised to 120
  // Two slots of (1044 - 44) / 2 = 500 leave far more room than needed, so the bar is held to 40.
  EXPECT_FLOAT_EQ(histogram_geometry(1044, 2, 1).bar_width, 40);
  // In proportion this bar would be 0.15 high; it is raised to 1 so that a single note stays
  // visible next to a thousand. The next case is plain proportion, 37 / 50 * 100.
  EXPECT_FLOAT_EQ(histogram_bar_height(1, 1000, 150), 1);
  EXPECT_FLOAT_EQ(histogram_bar_height(37, 50, 100), 74);
}

}  // namespace
