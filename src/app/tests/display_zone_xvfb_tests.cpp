// The display time zone in the real window under a virtual X server: "Japan - Tokyo (JST)" picked as
// the About window picks it, then a mail database's note list, note view and a search finding in a
// time field read in +09:00, and the note header keeps the time as stored beside it. A screenshot of
// each is saved in the build folder.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "app/desktop_window.hpp"
#include "app/open_evidence.hpp"
#include "app/search_view.hpp"
#include "nsf/database.hpp"
#include "nsf/item.hpp"
#include "support/about_model.hpp"
#include "support/corpus.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"
#include "support/window_screenshot.hpp"
#include "ui/draw_trace.hpp"

namespace {

// The first item of the frame whose text holds `part`.
const ui::TracedItem* find_text(const ui::DrawTrace& trace, std::string_view part) {
  for (const ui::TracedItem& item : trace.items) {
    if (item.text.find(part) != std::string::npos) return &item;
  }
  return nullptr;
}

std::size_t row_of(std::string_view label) {
  const auto& choices = support::display_timezone_choices();
  for (std::size_t row = 0; row < choices.size(); ++row) {
    if (choices[row].label == label) return row;
  }
  ADD_FAILURE() << label;
  return 0;
}

// A stored time "YYYY-MM-DDTHH:MM:SS.hh+HH:MM" as the same instant in Tokyo (+09:00 all year),
// worked out here from the text alone; none for any other text.
std::optional<std::string> in_tokyo(std::string_view stored) {
  if (stored.size() != 28 || stored[4] != '-' || stored[7] != '-' || stored[10] != 'T' || stored[13] != ':' ||
      stored[16] != ':' || stored[19] != '.' || stored[25] != ':' || (stored[22] != '+' && stored[22] != '-')) {
    return std::nullopt;
  }
  for (const std::size_t at : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 23, 24, 26, 27}) {
    if (stored[at] < '0' || stored[at] > '9') return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t count) { return std::stoi(std::string(stored.substr(at, count))); };
  using namespace std::chrono;
  const sys_days day = year_month_day{year(number(0, 4)), month(static_cast<unsigned>(number(5, 2))),
                                      std::chrono::day(static_cast<unsigned>(number(8, 2)))};
  const int offset = (stored[22] == '-' ? -1 : 1) * (number(23, 2) * 60 + number(26, 2));
  const sys_seconds tokyo = day + hours(number(11, 2)) + minutes(number(14, 2)) + seconds(number(17, 2)) -
                            minutes(offset) + hours(9);
  const sys_days tokyo_day = floor<days>(tokyo);
  const year_month_day date(tokyo_day);
  const hh_mm_ss<seconds> clock(tokyo - tokyo_day);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%s+09:00", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count()),
                static_cast<long>(clock.seconds().count()), std::string(stored.substr(20, 2)).c_str());
  return std::string(text);
}

// The first time field of a note with a single stored time not at +09:00, as its value text.
std::optional<std::string> first_time_field(const app::App& app, const nsf::NoteHeader& note) {
  const auto db = nsf::open_database(app.evidence());
  if (!db) return std::nullopt;
  for (const nsf::Item& item : nsf::read_item_table(*db, note).items) {
    const std::string value = nsf::format_item_value(item, nsf::ValueKind::Time);
    if (in_tokyo(value) && !value.ends_with("+09:00")) return value;
  }
  return std::nullopt;
}

TEST(DisplayZoneWindow, TokyoTimesInTheNoteListNoteViewAndSearch) {
  const std::optional<std::filesystem::path> corpus = test_support::corpus_dir();
  if (!corpus) GTEST_SKIP() << "NSF corpus not found";
  test_support::ScratchHome home;
  test_support::ScriptedFileDialogs dialogs;
  const std::filesystem::path dir = test_support::screenshot_dir();

  ui::DrawTrace trace;
  ui::set_draw_trace(&trace);
  std::string created, field;  // as stored
  bool list_seen = false, header_seen = false, finding_seen = false;
  int searched_at = -1, finished_at = -1;
  app::WindowHooks hooks;
  hooks.after_frame = [&](app::App& app, int frame) {
    if (frame == 1) {
      support::choose_timezone(app.about, row_of("Japan - Tokyo (JST)"));
      app::open_evidence_file(app, *corpus / "Leyrer-PNP__domino-c-api-samples__hfinn.nsf");
      // The first document created at another offset than Tokyo's, with a time field likewise.
      for (std::size_t i = 0; i < app.list.rows.size() && !app.list.selected_note; ++i) {
        const notes::NoteRow& row = app.list.rows[i];
        const std::optional<std::string> time_field = first_time_field(app, (*app.note_list)[i]);
        if (!row.is_document || !in_tokyo(row.created) || row.created.ends_with("+09:00") || !time_field) continue;
        app.list.selected_note = i;
        created = row.created;
        field = *time_field;
      }
      EXPECT_TRUE(app.list.selected_note);
    }
    // The frame after the pick and the open: the note's row and its view in Tokyo time, and the
    // header's time as stored beside it.
    if (frame == 3 && app.list.selected_note) {
      list_seen = find_text(trace, "\n" + in_tokyo(created).value_or("?")) != nullptr;  // the row's second line
      header_seen = find_text(trace, in_tokyo(created).value_or("?") + "  (stored " + created + ")") != nullptr;
      test_support::capture(dir / "display-zone-note-tokyo.png");
      app.select_tool(app::Tool::Search);
      app.search.query_text = field;
      app::start_app_search(app);
      searched_at = frame;
    }
    if (searched_at >= 0 && frame > searched_at && finished_at < 0 && !app.search.job) finished_at = frame;
    if (finished_at >= 0 && frame == finished_at + 3) {
      // The finding's match is the field's whole time, in Tokyo time.
      for (const ui::TracedItem& item : trace.items) finding_seen = finding_seen || item.text == in_tokyo(field);
      test_support::capture(dir / "display-zone-search-tokyo.png");
      return false;
    }
    trace.items.clear();  // the next frame's items only
    return frame < 3000;
  };
  ASSERT_EQ(app::run_desktop_window(dialogs, hooks), 0);
  ui::set_draw_trace(nullptr);
  EXPECT_TRUE(list_seen) << created;
  EXPECT_TRUE(header_seen) << created;
  EXPECT_TRUE(finding_seen) << field;
}

}  // namespace
