// The CUSTODY LOG tool drawn headless over a real log in a scratch application data folder.
#include <gtest/gtest.h>

#include <imgui.h>

#include <string>

#include "custody/custody_panel.hpp"
#include "custody_test_support.hpp"
#include "harness/gui_harness.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "ui/theme.hpp"

namespace {

using custody_test::BoundLog;
using gui_test::find_item;
namespace fs = std::filesystem;

const std::string kSealDisabledHover =
    "This log is already sealed. Further actions continue in a new chained segment, which can be sealed in turn.";

class CustodyPanelView : public ::testing::Test {
 protected:
  const ui::DrawTrace& frame(custody::CustodyLog& log) {
    return harness_.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1200, 4000));
      ImGui::Begin("custody");
      outcome_ = custody::draw_custody_panel(palette_, state_, log, dialogs_);
      ImGui::End();
    });
  }

  void click(custody::CustodyLog& log, const std::string& caption) {
    const ui::TracedItem* button = find_item(frame(log), caption);
    ASSERT_NE(button, nullptr) << caption;
    harness_.click(*button, [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1200, 4000));
      ImGui::Begin("custody");
      outcome_ = custody::draw_custody_panel(palette_, state_, log, dialogs_);
      ImGui::End();
    });
  }

  gui_test::GuiHarness harness_;
  ui::Palette palette_ = ui::make_palette(ui::Theme::Dark);
  custody::CustodyPanelState state_;
  test_support::ScriptedFileDialogs dialogs_;
  std::optional<custody::CustodyExportOutcome> outcome_;
};

TEST_F(CustodyPanelView, NoLogYetShowsOnlyTheTitleAndTheHint) {
  test_support::ScratchHome home;
  custody::CustodyLog unbound;
  unbound.session_id = "s";
  const ui::DrawTrace& trace = frame(unbound);
  ASSERT_EQ(trace.items.size(), 3u);
  EXPECT_EQ(trace.items[0].text, "CHAIN OF CUSTODY");
  EXPECT_EQ(trace.items[1].text, "Close");
  EXPECT_EQ(trace.items[2].text, "No custody log yet - open an NSF to start one.");
  EXPECT_EQ(trace.items[2].color, palette_.muted_text);
}

TEST_F(CustodyPanelView, SealAndTimestampTakeTurnsAsTheLastSegmentIsSealedOrOpen) {
  BoundLog bound;
  const ui::TracedItem* seal = find_item(frame(bound.log), "SEAL LOG (sign)");
  const ui::TracedItem* stamp = find_item(harness_.last(), "TIMESTAMP THE SEAL (RFC 3161)");
  ASSERT_TRUE(seal && stamp);
  EXPECT_TRUE(seal->enabled);
  EXPECT_FALSE(stamp->enabled);
  EXPECT_TRUE(stamp->tooltip.starts_with("Seal the log first."));

  click(bound.log, "SEAL LOG (sign)");
  const ui::DrawTrace& sealed = frame(bound.log);
  seal = find_item(sealed, "SEAL LOG (sign)");
  stamp = find_item(sealed, "TIMESTAMP THE SEAL (RFC 3161)");
  EXPECT_FALSE(seal->enabled);
  EXPECT_EQ(seal->tooltip, kSealDisabledHover);
  EXPECT_EQ(seal->tooltip.size(), 107u);
  EXPECT_TRUE(stamp->enabled);
  EXPECT_TRUE(stamp->tooltip.starts_with("Ask a public timestamping authority"));
  const std::string sealed_line = "\u25CF Sealed " + bound.segment(1).string() + " - ";
  bool found = false;
  for (const auto& item : sealed.items) {
    if (item.text.starts_with(sealed_line)) {
      found = true;
      EXPECT_EQ(item.color, palette_.success);
    }
  }
  EXPECT_TRUE(found);
  EXPECT_NE(find_item(sealed, "Segment 1 - " + bound.segment(1).filename().string() + " (1 actions), sealed"), nullptr);

  bound.append("MARK", "0x00000010", "after the seal");
  const ui::DrawTrace& reopened = frame(bound.log);
  EXPECT_TRUE(find_item(reopened, "SEAL LOG (sign)")->enabled);
  EXPECT_FALSE(find_item(reopened, "TIMESTAMP THE SEAL (RFC 3161)")->enabled);
  EXPECT_NE(find_item(reopened, "Segment 2 - " + bound.segment(2).filename().string() + " (1 actions), open"), nullptr);
}

TEST_F(CustodyPanelView, EntryLinesCutAndPadSessionAndTargetByCharacters) {
  BoundLog bound;
  bound.log.session_id = "ä123456789abcdef";  // 16 characters
  bound.append("MARK", "ü" + std::string(30, 't'), "detail");
  bound.log.session_id = "short";
  bound.append("UNMARK", "x", "d");
  const ui::DrawTrace& trace = frame(bound.log);
  const std::string at = "2026-03-04T05:06:07.890Z  ";
  const std::string gap = "  ";
  // The session is cut at its end, the target (a path as a rule) in its middle.
  EXPECT_NE(find_item(trace, at + "ä123456789a\u2026" + gap + "MARK" + std::string(12, ' ') + gap + "ü" +
                                 std::string(7, 't') + "\u2026" + std::string(17, 't') + gap + "detail"),
            nullptr);
  EXPECT_NE(find_item(trace, at + "short" + std::string(7, ' ') + gap + "UNMARK" + std::string(10, ' ') + gap + "x" +
                                 std::string(25, ' ') + gap + "d"),
            nullptr);
  EXPECT_NE(find_item(trace, "recorded for: examiner"), nullptr);
}

TEST_F(CustodyPanelView, WriteFailuresAndVerificationFindingsShowInTheFailureColour) {
  BoundLog bound;
  bound.log.write_failures = 3;
  ASSERT_TRUE(custody::seal_custody_segment(bound.log).ok());
  // An entry written after the seal block, into the sealed segment itself: not covered.
  std::ofstream(bound.segment(1), std::ios::app) << "2026-03-04T05:06:08.000Z\ts\tMARK\th\te\tp\tt\td\n";
  click(bound.log, "VERIFY ALL SEGMENTS");
  const ui::DrawTrace& trace = frame(bound.log);
  const ui::TracedItem* failures = find_item(trace, "\u26A0 3 actions could not be written to the log.");
  ASSERT_NE(failures, nullptr);
  EXPECT_EQ(failures->color, palette_.danger);
  const ui::TracedItem* not_covered = find_item(trace, "; 1 entries after the signed bytes are NOT COVERED by this seal");
  ASSERT_NE(not_covered, nullptr);
  EXPECT_EQ(not_covered->color, palette_.danger);
  EXPECT_NE(find_item(trace, std::string(custody::kSealKeyCaveat)), nullptr);
}

TEST_F(CustodyPanelView, FramesParseASegmentOnlyWhenItChanged) {
  BoundLog bound;
  frame(bound.log);
  frame(bound.log);
  frame(bound.log);
  EXPECT_EQ(state_.segments.parses(), 1u);
  bound.append("MARK", "0x00000010", "unid");
  EXPECT_NE(find_item(frame(bound.log), "Segment 1 - " + bound.segment(1).filename().string() + " (2 actions), open"),
            nullptr);
  EXPECT_EQ(state_.segments.parses(), 2u);
}

TEST_F(CustodyPanelView, CsvExportOutcomeComesBackOnceAndAFailureShowsItsLine) {
  BoundLog bound;
  const fs::path csv = bound.home.root() / "filing.csv";
  dialogs_.answer(csv);
  click(bound.log, "EXPORT LOG CSV");
  ASSERT_TRUE(outcome_.has_value());
  EXPECT_FALSE(outcome_->failed);
  EXPECT_EQ(outcome_->written, csv);
  EXPECT_EQ(dialogs_.asked().back().request.title, "Export chain-of-custody log");
  EXPECT_TRUE(dialogs_.asked().back().request.file_name.starts_with("chain-of-custody-"));
  EXPECT_NE(find_item(harness_.last(), "\u25CF Filing copy written to " + csv.string()), nullptr);
  frame(bound.log);
  EXPECT_FALSE(outcome_.has_value());

  // A file where the folder should be makes the write fail, even for root.
  std::ofstream(bound.home.root() / "blocker") << "a file";
  dialogs_.answer(bound.home.root() / "blocker" / "x.csv");
  click(bound.log, "EXPORT LOG CSV");
  ASSERT_TRUE(outcome_.has_value());
  EXPECT_TRUE(outcome_->failed);
  const ui::TracedItem* line = find_item(harness_.last(), "\u26A0 " + outcome_->text);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->color, palette_.danger);

  // Cancelling keeps the last line and returns nothing.
  click(bound.log, "EXPORT LOG CSV");
  EXPECT_FALSE(outcome_.has_value());
  EXPECT_NE(find_item(harness_.last(), line->text), nullptr);
}

}  // namespace
