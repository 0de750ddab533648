// The selected note in the real window under a virtual X server: the raw items before and after
// Down moved the selection and when the evidence no longer opens, and the identification view of a
// template that holds documents, of one whose enumeration failed and of documents that include a
// deletion stub, saved as screenshots in the build folder.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "app/desktop_window.hpp"
#include "app/open_evidence.hpp"
#include "harness/gui_harness.hpp"
#include "support/export_fixture.hpp"
#include "support/file_text.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"
#include "support/window_screenshot.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::capture;
using test_support::Screenshot;
using test_support::screenshot_dir;

// The key held down for the next frame, as the window system's key callback would hold it.
void hold_key(ImGuiKey key, bool down) {
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[io.KeyMap[key]] = down;
}

TEST(NoteSelectionWindow, DownResetsTheRawItems) {
  test_support::ScratchHome home;
  test_support::ScriptedFileDialogs dialogs;
  const fs::path evidence =
      test_support::write_file_bytes(home.root() / "mail.nsf", test_support::build_export_fixture());
  Screenshot before, after;
  std::optional<std::size_t> item_after;
  bool open_after = false;
  app::WindowHooks hooks;
  hooks.after_frame = [&](app::App& app, int frame) {
    if (frame == 1) {
      app::open_evidence_file(app, evidence);
      for (std::size_t i = 0; i < app.note_list->size(); ++i) {
        if ((*app.note_list)[i].note_id == test_support::kMemoNote) app.list.selected_note = i;
      }
      app.raw_item_view.open = true;
      app.raw_item_view.selected_item = 1;
    }
    if (frame == 6) {
      before = capture(screenshot_dir() / "raw-items-item-selected.png");
      hold_key(ImGuiKey_DownArrow, true);
    }
    if (frame == 7) hold_key(ImGuiKey_DownArrow, false);
    if (frame == 11) {
      after = capture(screenshot_dir() / "raw-items-after-down.png");
      item_after = app.raw_item_view.selected_item;
      open_after = app.raw_item_view.open;
    }
    return frame < 11;
  };
  ASSERT_EQ(app::run_desktop_window(dialogs, hooks), 0);
  EXPECT_EQ(before.width, 1280);
  EXPECT_EQ(after.width, 1280);
  EXPECT_TRUE(open_after);
  EXPECT_FALSE(item_after.has_value());
}

// What the window drew in its last frame, with the screenshot of that frame.
struct Shown {
  ui::DrawTrace trace;
  Screenshot shot;
};

// Runs the window: `start` after the first frame, `step` (when given) after the fourth, and the
// trace and screenshot of the ninth frame.
Shown run_window(const std::string& screenshot, const std::function<void(app::App&)>& start,
                 const std::function<void(app::App&)>& step = {}) {
  test_support::ScriptedFileDialogs dialogs;
  ui::DrawTrace trace;
  ui::set_draw_trace(&trace);
  Shown shown;
  app::WindowHooks hooks;
  hooks.after_frame = [&](app::App& app, int frame) {
    if (frame == 1) start(app);
    if (frame == 4 && step) step(app);
    if (frame == 9) {
      shown.trace = trace;
      shown.shot = capture(screenshot_dir() / screenshot);
    }
    trace.items.clear();  // each frame's trace on its own
    return frame < 9;
  };
  EXPECT_EQ(app::run_desktop_window(dialogs, hooks), 0);
  ui::set_draw_trace(nullptr);
  EXPECT_EQ(shown.shot.width, 1280) << screenshot;
  return shown;
}

// The window the view of that id is drawn in, when it was drawn.
ImGuiWindow* window_named(std::string_view id) {
  for (ImGuiWindow* window : GImGui->Windows) {
    if (std::string_view(window->Name).find(id) != std::string_view::npos) return window;
  }
  return nullptr;
}

// The value drawn beside a label row's label.
std::string row_value(const ui::DrawTrace& trace, std::string_view label) {
  for (std::size_t i = 0; i + 1 < trace.items.size(); ++i) {
    if (trace.items[i].text == label) return trace.items[i + 1].text;
  }
  return "(no row " + std::string(label) + ")";
}

bool any_text_contains(const ui::DrawTrace& trace, std::string_view piece) {
  return std::any_of(trace.items.begin(), trace.items.end(),
                     [piece](const ui::TracedItem& item) { return item.text.find(piece) != std::string::npos; });
}

// The identification view says nothing its own counts contradict: the zero data RRV pointer claims
// "design notes only" only where the notes were counted and none is a document, the Kind row makes
// no claim about documents that were never counted, and deletion stubs among the documents are
// named beside the count and in the green line.
TEST(NoteSelectionWindow, IdentificationLinesAgreeWithTheCounts) {
  test_support::ScratchHome home;
  const std::vector<std::uint8_t> template_bytes = test_support::build_template_with_documents(6);
  // Cut short after its headers: the database opens, but its notes cannot be enumerated.
  const std::vector<std::uint8_t> cut(template_bytes.begin(), template_bytes.begin() + 600);
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string kind, documents, rrv_line, status;
    bool scrolled_to_end = false;  // the screenshot shows the end of the view, where the counts are
  };
  const std::vector<Case> cases = {
      {"template-with-documents", template_bytes, "Template \"StdMailTemplate\", yet the database holds documents", "6",
       "\u26A0 Data RRV pointer is zero - the documents counted below were reached without it.",
       "\u25CF 6 documents ready to browse, search and export."},
      {"template-not-enumerated", cut, "Template \"StdMailTemplate\" (.ntf semantics)", "(no row Documents)",
       "\u26A0 Data RRV pointer is zero.",
       "\u26A0 enumerate_notes failed: file too short: 600 bytes available, 644 required"},
      {"documents-with-deletion-stub", test_support::build_export_fixture(),
       "Database (.nsf semantics; may contain documents)", "6 (1 deletion stub)",
       "\u25CF Data RRV bucket is allocated.",
       "\u25CF 6 documents ready to browse, search and export, 1 of them a deletion stub with no items.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path evidence = test_support::write_file_bytes(home.root() / (c.name + ".nsf"), c.bytes);
    const Shown shown = run_window(
        "identification-" + c.name + ".png", [&](app::App& app) { app::open_evidence_file(app, evidence); },
        [&](app::App&) {
          if (ImGuiWindow* view = window_named("##file_identification"); view && c.scrolled_to_end) {
            ImGui::SetScrollY(view, view->ScrollMax.y);
          }
        });
    EXPECT_EQ(row_value(shown.trace, "Kind"), c.kind);
    EXPECT_EQ(row_value(shown.trace, "Documents"), c.documents);
    EXPECT_NE(gui_test::find_item(shown.trace, c.rrv_line), nullptr) << c.rrv_line;
    EXPECT_NE(gui_test::find_item(shown.trace, c.status), nullptr) << c.status;
    if (c.name != "documents-with-deletion-stub") {
      EXPECT_FALSE(any_text_contains(shown.trace, "design notes only"));
      EXPECT_FALSE(any_text_contains(shown.trace, "no documents"));
    }
  }
}

// Raw-items mode on evidence bytes that no longer open (as a mapped file overwritten while a note was
// shown would read; a small file is held as a copy, so its bytes are replaced here) says why in the
// danger colour instead of drawing nothing.
TEST(NoteSelectionWindow, RawItemsOfEvidenceThatNoLongerOpens) {
  test_support::ScratchHome home;
  const fs::path evidence =
      test_support::write_file_bytes(home.root() / "mail.nsf", test_support::build_export_fixture());
  const Shown shown = run_window(
      "raw-items-open-failed.png",
      [&](app::App& app) {
        app::open_evidence_file(app, evidence);
        app.list.selected_note = 0;
        app.raw_item_view.open = true;
      },
      [&](app::App& app) {
        std::vector<std::uint8_t> overwritten(app.evidence().begin(), app.evidence().end());
        overwritten[0] = 'P';
        overwritten[1] = 'K';
        app.evidence_bytes = platform::make_file_bytes(std::move(overwritten));
      });
  const std::string line = "Open failed: not an NSF file: expected file-header signature 1A 00, got 50 4B";
  const ui::TracedItem* failed = gui_test::find_item(shown.trace, line);
  ASSERT_NE(failed, nullptr) << line;
  EXPECT_EQ(failed->color, ui::make_palette(ui::Theme::Dark).danger);
}

}  // namespace
