#include <gtest/gtest.h>

#include "app/open_evidence.hpp"
#include "app/rail_actions.hpp"
#include "support/scripted_file_dialogs.hpp"

namespace {

using app::RailAction;
using app::Tool;

struct Fixture {
  test_support::ScriptedFileDialogs dialogs;
  app::App app;
  Fixture() { app.dialogs = &dialogs; }

  // An identified file that yielded no notes, as after an open that enumerated nothing.
  void identified_without_notes(bool with_records) {
    app.identification = app::Identified{1024};
    app.evidence_bytes = platform::make_file_bytes(std::vector<std::uint8_t>(2048, 0));
    if (with_records) {
      app.plausible_records = std::make_shared<const std::vector<app::PlausibleRecord>>(
          std::vector<app::PlausibleRecord>{{4096, 7, 120}});
    }
  }

  void act(RailAction action) {
    app::RailActions actions;
    actions.set(action);
    app::handle_rail_actions(app, actions);
  }
};

TEST(RailActions, GuardsOfAnIdentifiedDatabaseWithoutNotes) {
  struct Case {
    RailAction action;
    bool with_records;
    const char* warning;  // null: the guard holds
    std::optional<Tool> selected;
  };
  const Case cases[] = {
      {RailAction::FindInNsf, false, "Open an NSF before searching.", {}},
      {RailAction::Export, false, "Open an NSF with documents before exporting.", {}},
      {RailAction::Attachments, false, "Open an NSF before listing attachments.", {}},
      {RailAction::CommMap, false, "Open an NSF before mapping correspondents.", {}},
      {RailAction::Timeline, false, "Open an NSF before building a timeline.", {}},
      {RailAction::Report, false, "Open an NSF before generating a report.", {}},
      {RailAction::Yara, false, "Open an NSF before scanning.", {}},
      {RailAction::Carve, false, nullptr, Tool::Carve},
      {RailAction::Records, false, "Open an NSF first.", {}},
      {RailAction::Records, true, nullptr, Tool::Records},
      {RailAction::CrossSearch, false, nullptr, Tool::CrossSearch},
      {RailAction::Container, false, nullptr, Tool::Container},
      {RailAction::CustodyLog, false, nullptr, Tool::CustodyLog},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.identified_without_notes(c.with_records);
    f.act(c.action);
    SCOPED_TRACE(static_cast<int>(c.action));
    if (c.warning != nullptr) {
      EXPECT_EQ(f.app.warning_notice, c.warning);
    } else {
      EXPECT_FALSE(f.app.warning_notice);
    }
    EXPECT_EQ(f.app.tool_views.selected(), c.selected);
  }
}

TEST(RailActions, CarveNeedsTheEvidenceBytes) {
  Fixture f;
  f.act(RailAction::Carve);
  EXPECT_EQ(f.app.warning_notice, "Open an NSF before carving.");
}

TEST(RailActions, ChoosingAToolClearsTheOtherFlagsAndTheSelectedNote) {
  Fixture f;
  f.identified_without_notes(true);
  f.app.list.rows.resize(3);
  f.app.list.selected_note = 2;
  f.act(RailAction::Records);
  EXPECT_EQ(f.app.tool_views.selected(), Tool::Records);
  EXPECT_FALSE(f.app.list.selected_note);
  f.act(RailAction::Carve);
  EXPECT_TRUE(f.app.tool_views.shown(Tool::Carve));
  EXPECT_FALSE(f.app.tool_views.shown(Tool::Records));
}

TEST(RailActions, AFailedGuardChangesOnlyTheWarning) {
  Fixture f;
  f.identified_without_notes(false);
  f.act(RailAction::Carve);
  f.app.info_notice = "Exported 3 notes";
  f.app.warning_notice = "an earlier warning";
  f.act(RailAction::FindInNsf);
  f.act(RailAction::Timeline);
  EXPECT_EQ(f.app.warning_notice, "Open an NSF before building a timeline.");
  EXPECT_EQ(f.app.info_notice, "Exported 3 notes");
  EXPECT_EQ(f.app.tool_views.selected(), Tool::Carve);
}

TEST(RailActions, OpenFileAsksWithTheNotesFiltersAndOpensTheChoice) {
  Fixture f;
  f.dialogs.answer(std::filesystem::path("/cases/mail.box"));
  f.act(RailAction::OpenFile);
  ASSERT_EQ(f.dialogs.asked().size(), 1u);
  const platform::DialogRequest& asked = f.dialogs.asked()[0].request;
  ASSERT_EQ(asked.filters.size(), 2u);
  EXPECT_EQ(asked.filters[0].name, "Notes databases");
  EXPECT_EQ(asked.filters[0].extensions, (std::vector<std::string>{"nsf", "ntf", "nsg", "box"}));
  EXPECT_EQ(asked.filters[1].name, "All files");
  EXPECT_EQ(asked.filters[1].extensions, (std::vector<std::string>{"*"}));
  EXPECT_EQ(f.app.evidence_path, std::filesystem::path("/cases/mail.box"));
}

TEST(RailActions, CancelledOrFailedOpenDialog) {
  Fixture f;
  f.app.evidence_path = "/cases/first.nsf";
  f.app.warning_notice = "kept";
  f.dialogs.cancel();
  f.act(RailAction::OpenFile);
  EXPECT_EQ(f.app.evidence_path, std::filesystem::path("/cases/first.nsf"));
  EXPECT_EQ(f.app.warning_notice, "kept");
  f.dialogs.fail("file dialog failed (exit status 255: cannot open display)");
  f.act(RailAction::OpenFile);
  EXPECT_EQ(f.app.warning_notice,
            "Could not show the open dialog: file dialog failed (exit status 255: cannot open display)");
  EXPECT_EQ(f.app.evidence_path, std::filesystem::path("/cases/first.nsf"));
}

TEST(OpenEvidence, ResetClosesPerFileToolsOnly) {
  struct Case {
    Tool shown;
    bool stays;
  };
  const Case cases[] = {{Tool::Search, false},     {Tool::Records, false},   {Tool::Report, false},
                        {Tool::CrossSearch, true}, {Tool::CustodyLog, true}, {Tool::Container, true}};
  for (const Case& c : cases) {
    Fixture f;
    f.identified_without_notes(true);
    f.app.select_tool(c.shown);
    f.app.list.rows.resize(2);
    f.app.list.selected_note = 1;
    f.app.warning_notice = "old";
    const auto old_names = f.app.item_names;
    app::open_evidence_file(f.app, "/cases/second.nsf");
    EXPECT_EQ(f.app.tool_views.shown(c.shown), c.stays) << static_cast<int>(c.shown);
    EXPECT_EQ(f.app.evidence_path, std::filesystem::path("/cases/second.nsf"));
    EXPECT_FALSE(f.app.file_identified());
    EXPECT_FALSE(f.app.database_loaded());
    EXPECT_TRUE(f.app.list.rows.empty());
    EXPECT_FALSE(f.app.list.selected_note);
    // The old notice is replaced by the failure of this open: the file does not exist.
    EXPECT_EQ(f.app.warning_notice, "Could not read file: No such file or directory");
    EXPECT_TRUE(f.app.plausible_records->empty());
    EXPECT_NE(f.app.item_names, old_names);  // a new list: holders of the old one keep theirs
  }
}

TEST(FrameSteps, FirstDroppedItemWithAPath) {
  using Items = std::vector<platform::DroppedItem>;
  const std::filesystem::path a = "/a.nsf", b = "/b.nsf";
  EXPECT_EQ(app::first_dropped_path(Items{{std::nullopt}, {b}}), b);
  EXPECT_EQ(app::first_dropped_path(Items{{a}, {b}}), a);
  EXPECT_EQ(app::first_dropped_path(Items{{std::nullopt}}), std::nullopt);
  EXPECT_EQ(app::first_dropped_path(Items{}), std::nullopt);
}

TEST(FrameSteps, RailWidthFollowsPinAndHover) {
  EXPECT_EQ(app::rail_width(false, false), 52);
  EXPECT_EQ(app::rail_width(true, false), 188);
  EXPECT_EQ(app::rail_width(false, true), 188);
}

}  // namespace
