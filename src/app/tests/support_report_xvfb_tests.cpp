// The support dialog over a corpus database, the unsupported-file dialog of a 5-byte file and the
// About window with the feature-request form open, in the real window under a virtual X server;
// screenshots saved in build/screenshots.

#include <gtest/gtest.h>

#include <fstream>

#include "app/desktop_window.hpp"
#include "app/open_evidence.hpp"
#include "app/support_snapshot.hpp"
#include "support/corpus.hpp"
#include "support/nsf_image.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"
#include "support/window_screenshot.hpp"

namespace {

TEST(SupportDialogsXvfb, Screenshots) {
  test_support::ScratchHome home;
  test_support::ScriptedFileDialogs dialogs;
  const std::filesystem::path dir = test_support::screenshot_dir();
  std::filesystem::path database;
  if (const auto corpus = test_support::corpus_dir()) {
    database = *corpus / "Leyrer-PNP__domino-c-api-samples__attachment.nsf";
  }
  if (database.empty() || !std::filesystem::exists(database)) {
    database = home.root() / "db.nsf";
    const auto bytes = test_support::build_legacy_database(20, {test_support::PlannedNote{0x20}});
    std::ofstream(database, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
  }
  const std::filesystem::path odd = home.root() / "odd.bin";
  std::ofstream(odd, std::ios::binary) << "HELLO";

  std::vector<std::string> taken;
  int stage = 0;
  int stage_frame = 0;
  const auto next_stage = [&] {
    ++stage;
    stage_frame = 0;
  };
  const auto shoot = [&](const std::string& name) {
    test_support::capture(dir / (name + ".png"));
    taken.push_back(name);
  };
  app::WindowHooks hooks;
  hooks.after_frame = [&](app::App& app, int) {
    ++stage_frame;
    switch (stage) {
      case 0:  // the database, then the support dialog once its census has arrived
        if (stage_frame == 1) app::open_evidence_file(app, database);
        if (stage_frame == 3) app::take_support_snapshot(app);
        if (stage_frame > 5 && app.support_dialog && !support::census_pending(*app.support_dialog) && stage_frame > 8) {
          shoot("support-dialog");
          app.support_dialog.reset();
          next_stage();
        }
        return stage_frame < 3000;
      case 1:  // a file that is not a database
        if (stage_frame == 2) app::open_evidence_file(app, odd);
        if (stage_frame == 6) {
          shoot("unsupported-file-dialog");
          app.unsupported_file.reset();
          next_stage();
        }
        return true;
      case 2:  // the About window with the feature-request form open
        if (stage_frame == 2) {
          app.about.open = true;
          app.about.request_form_open = true;
          app.about.request_email = "examiner@example.org";
          app.about.request_text = "Export the census as CSV.";
        }
        if (stage_frame == 6) {
          shoot("about-feature-request-form");
          next_stage();
        }
        return true;
      default:
        return false;
    }
  };
  ASSERT_EQ(app::run_desktop_window(dialogs, hooks), 0);
  const std::vector<std::string> expected = {"support-dialog", "unsupported-file-dialog", "about-feature-request-form"};
  EXPECT_EQ(taken, expected);
  for (const std::string& name : expected) EXPECT_TRUE(std::filesystem::exists(dir / (name + ".png"))) << name;
}

}  // namespace
