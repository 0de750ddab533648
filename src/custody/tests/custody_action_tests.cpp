#include <gtest/gtest.h>

#include "custody/custody_action.hpp"

namespace {

using namespace custody;

TEST(CustodyAction, DetailTexts) {
  struct Case {
    std::string got, expected;
  } cases[] = {
      {folders_detail(0, "Unavailable"), "0 folder(s) found, membership Unavailable"},
      {enumerate_detail(1200, 3), "1200 notes resolved, 3 withheld"},
      {note_target(0x1A2B), "0x00001A2B"},
      {note_target(0xFFFFFFFF), "0xFFFFFFFF"},
      {notes_marked_detail(4), "4 notes marked"},
      {notes_unmarked_detail(2), "2 notes unmarked"},
      {marks_cleared_detail(9), "9 notes unmarked (cleared)"},
      {search_detail(5, 100, false), "5 hits over 100 notes scanned"},
      {search_detail(10000, 40, true), "10000 hits over 40 notes scanned (result cap reached)"},
      {attachment_scan_detail(12, 2), "12 catalogued, 2 name-only"},
      {timeline_detail(7, 1), "7 dated, 1 undated"},
      {timeline_filter_detail(3), "3 notes"},
      {comm_map_detail(20, 6), "20 correspondence records, 6 participants"},
      {carve_detail(4096, 4096, 3), "4096 of 4096 bytes scanned, 3 candidates found, whole file covered"},
      {carve_detail(0, 4096, 0), "0 of 4096 bytes scanned, 0 candidates found, stopped before the end of the file"},
      {export_scope_whole_detail(50), "whole database (50 notes)"},
      {export_scope_filtered_detail(5, 50), "filtered view (5 of 50 notes)"},
      {export_written_detail("12 messages"), "12 messages, manifest sidecar written"},
      {single_note_export_action("EML"), "EXPORT_EML"},
      {single_note_export_detail("MSG", {}), "single note, MSG"},
      {single_note_export_detail("MSG", {"attachment a.pdf", "body"}),
       "single note, MSG, 2 streams failed: attachment a.pdf; body"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

}  // namespace
