// The support dialog over a corpus database after its extract is saved (the database held in memory,
// not mapped), with a long note that wraps within its edit, the unsupported-file dialog of a 4 KB file after its sample is saved, and the
// About window with the feature-request form open, in the real window under a virtual X server;
// screenshots saved in build/screenshots.

#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/desktop_window.hpp"
#include "app/open_evidence.hpp"
#include "app/support_dialogs.hpp"
#include "app/support_snapshot.hpp"
#include "support/corpus.hpp"
#include "support/nsf_image.hpp"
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
  // Longer than the 512 bytes the request carries, so that its header line fills the request view.
  std::ofstream(odd, std::ios::binary) << "HELLO" << std::string(4096, 'z');

  std::vector<std::string> taken;
  int stage = 0;
  int stage_frame = 0;
  const auto next_stage = [&] {
    ++stage;
    stage_frame = 0;
  };
  // Each dialog shot is read from the frame's draw trace too: every item of the modal lies whole
  // inside the area it was drawn into and inside the 1280 x 800 window (only the text of the modal's
  // own text view, `scrolling`, runs on inside that view), and the modal has nothing to scroll.
  ui::DrawTrace trace;
  ui::set_draw_trace(&trace);
  const auto expect_modal_in_view = [&](const std::string& title, const char* window_name,
                                        const std::string& scrolling) {
    const ImGuiWindow* modal = ImGui::FindWindowByName(window_name);
    ASSERT_NE(modal, nullptr) << window_name;
    EXPECT_EQ(modal->ScrollMax.y, 0) << window_name;
    const ImVec2 min = modal->Pos, max(min.x + modal->Size.x, min.y + modal->Size.y);
    // The scrolling text, whole or line by line, in its own view.
    const auto text_view = std::find_if(trace.items.begin(), trace.items.end(),
                                        [&](const ui::TracedItem& item) { return item.text == scrolling; });
    const auto in_text_view = [&](const ui::TracedItem& item) {
      return text_view != trace.items.end() && item.clip_top == text_view->clip_top &&
             item.clip_bottom == text_view->clip_bottom;
    };
    bool inside = false;
    for (const ui::TracedItem& item : trace.items) {
      inside = inside || item.text == title;
      const bool in_modal = item.clip_left >= min.x && item.clip_top >= min.y && item.clip_right <= max.x &&
                            item.clip_bottom <= max.y;
      if (!inside || !in_modal) continue;
      EXPECT_LE(item.x + item.width, item.clip_right + 0.5f) << item.text;
      EXPECT_LE(item.clip_bottom, 800) << item.text;
      if (!in_text_view(item)) {
        EXPECT_LE(item.y + item.height, item.clip_bottom + 0.5f) << item.text;
      }
    }
    EXPECT_TRUE(inside) << title;
  };
  const auto shoot = [&](const std::string& name) {
    test_support::capture(dir / (name + ".png"));
    taken.push_back(name);
  };
  const std::filesystem::path saved_to = home.root() / "examiner-case-2024-0173" / "support";
  std::filesystem::create_directories(saved_to);
  int saved_at = 0;
  app::WindowHooks hooks;
  hooks.after_frame = [&](app::App& app, int) {
    ++stage_frame;
    switch (stage) {
      case 0:  // the database, then the support dialog once its census has arrived, after an extract is saved
        if (stage_frame == 1) app::open_evidence_file(app, database);
        if (stage_frame == 2) {
          // A small database is one copy in memory: the identification view warns of no mapping.
          EXPECT_FALSE(app.evidence_bytes->mapped());
          EXPECT_NE(find_text(trace, "DATABASE INFORMATION"), nullptr);
          EXPECT_EQ(find_text(trace, "This file is read by mapping it"), nullptr);
        }
        if (stage_frame == 3) app::take_support_snapshot(app);
        if (saved_at > 0 && stage_frame == saved_at + 2) {
          app.support_dialog->operator_note =
              "The note list stays empty after the open although this mailbox held mail from 2019 to 2021 for the "
              "custodian, and the census counted 412 attachments in it; an older viewer showed the whole inbox.\n"
              "M\u00fcller's \u00dcbergabe-Protokoll war vollst\u00e4ndig: keine L\u00fccke, kein fehlender Anhang.";
        }
        if (saved_at > 0 && stage_frame == saved_at + 4) {
          expect_modal_in_view("SEND A SUPPORT REPORT", "nsf_support_modal",
                               support::render_support_report(*app.support_dialog));
          EXPECT_NE(find_text(trace, "\nByte backing: read into memory\n"), nullptr);
          shoot("support-dialog");
          app.support_dialog.reset();
          next_stage();
        } else if (saved_at == 0 && stage_frame > 5 && app.support_dialog &&
                   !support::census_pending(*app.support_dialog)) {
          saved_at = stage_frame;
          app.support_dialog->include_file_name = true;
          dialogs.answer(saved_to / "nsf-support-extract.txt");
          app::save_diagnostic_extract(app);
          app.support_dialog->send_outcome = support::PostOutcome::NotSent;
        }
        break;
      case 1:  // a file that is not a database, after its 1 MB sample is saved
        if (stage_frame == 2) app::open_evidence_file(app, odd);
        if (stage_frame == 3) {
          dialogs.answer(saved_to / "odd.bin-first-1mb.bin");
          app::save_unsupported_file_sample(app);
        }
        if (stage_frame == 6) {
          expect_modal_in_view("REPORT UNSUPPORTED FILE TO TARNWICK", "nsf_unsupported_modal",
                               support::build_unsupported_file_request(*app.unsupported_file));
          shoot("unsupported-file-dialog");
          app.unsupported_file.reset();
          next_stage();
        }
        break;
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
        break;
      default:
        return false;
    }
    trace.items.clear();  // the next frame's items only
    return stage_frame < 3000;
  };
  ASSERT_EQ(app::run_desktop_window(dialogs, hooks), 0);
  ui::set_draw_trace(nullptr);
  const std::vector<std::string> expected = {"support-dialog", "unsupported-file-dialog", "about-feature-request-form"};
  EXPECT_EQ(taken, expected);
  for (const std::string& name : expected) EXPECT_TRUE(std::filesystem::exists(dir / (name + ".png"))) << name;
}

}  // namespace
