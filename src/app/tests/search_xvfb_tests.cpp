// FIND IN NSF and CROSS SEARCH in the real window under a virtual X server: a mail database
// searched with a two-term keyword list, the paste window over it, and one query over every corpus
// database, saved as screenshots in the build folder.

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <vector>

#include "app/desktop_window.hpp"
#include "app/open_evidence.hpp"
#include "app/search_view.hpp"
#include "carving/carve_panel.hpp"
#include "search/cross_search.hpp"
#include "support/corpus.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"
#include "support/window_screenshot.hpp"

namespace {

// The frame as drawn, saved as PNG; returns its width.
int capture(const std::filesystem::path& png) {
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  const int width = viewport[2], height = viewport[3];
  std::vector<std::uint8_t> bottom_up(static_cast<std::size_t>(width) * height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  stbi_write_png(png.c_str(), width, height, 4, bottom_up.data() + (height - 1) * row, -static_cast<int>(row));
  return width;
}

TEST(SearchWindow, ScreenshotsOfAKeywordListSearch) {
  const std::optional<std::filesystem::path> corpus = test_support::corpus_dir();
  if (!corpus) GTEST_SKIP() << "NSF corpus not found";
  test_support::ScratchHome home;
  test_support::ScriptedFileDialogs dialogs;
  const std::filesystem::path dir = test_support::screenshot_dir();

  int results_width = 0, paste_width = 0;
  int finished_at = -1;
  std::size_t hits = 0;
  app::WindowHooks hooks;
  hooks.after_frame = [&](app::App& app, int frame) {
    if (frame == 1) {
      app::open_evidence_file(app, *corpus / "Leyrer-PNP__domino-c-api-samples__hfinn.nsf");
      app.select_tool(app::Tool::Search);
      app.search.mode = search::QueryMode::KeywordList;
      app.search.query_text = "the\nmeeting";
    }
    if (frame == 3) app::start_app_search(app);
    if (frame > 3 && finished_at < 0 && !app.search.job) finished_at = frame;
    if (finished_at >= 0 && frame == finished_at + 3) {
      hits = app.search.hits.size();
      results_width = capture(dir / "search-results.png");
      app.search.paste_window_open = true;
      app.search.paste_text = "acme ltd\nThe\ninvoice 88213";
    }
    if (finished_at >= 0 && frame == finished_at + 8) {
      paste_width = capture(dir / "search-paste.png");
      return false;
    }
    return frame < 2000;
  };
  ASSERT_EQ(app::run_desktop_window(dialogs, hooks), 0);
  EXPECT_GT(hits, 0u);
  EXPECT_EQ(results_width, 1280);
  EXPECT_EQ(paste_width, 1280);
  EXPECT_TRUE(std::filesystem::exists(dir / "search-results.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "search-paste.png"));
}

// After a carve the panel offers the carved candidates as a surface and warns what a hit there means.
TEST(SearchWindow, ScreenshotOfASearchAfterACarve) {
  const std::optional<std::filesystem::path> corpus = test_support::corpus_dir();
  if (!corpus) GTEST_SKIP() << "NSF corpus not found";
  test_support::ScratchHome home;
  test_support::ScriptedFileDialogs dialogs;
  const std::filesystem::path dir = test_support::screenshot_dir();

  int width = 0, searched_at = -1, finished_at = -1;
  std::size_t candidates = 0, carved_hits = 0;
  app::WindowHooks hooks;
  hooks.after_frame = [&](app::App& app, int frame) {
    if (frame == 1) {
      app::open_evidence_file(app, *corpus / "OpenNTF__WorkflowForXPages__EmployeeReview.nsf");
      app.select_tool(app::Tool::Carve);
      carving::start_carve_scan(app.carve, {app.evidence_bytes, app.evidence_sha256, app.evidence_path, app.note_list,
                                            *app.item_names, *app.item_kinds,
                                            app.file_header ? std::optional<nsf::Ods>(app.file_header->ods) : std::nullopt,
                                            app.dialogs});
    }
    if (frame > 1 && searched_at < 0 && !app.carve.job) {
      candidates = app.carve.rows.size();
      app.select_tool(app::Tool::Search);
      app.search.query_text = "review";
      app::start_app_search(app);
      searched_at = frame;
    }
    if (searched_at >= 0 && frame > searched_at && finished_at < 0 && !app.search.job) finished_at = frame;
    if (finished_at >= 0 && frame == finished_at + 3) {
      for (const search::SearchHit& hit : app.search.hits) carved_hits += hit.surface == search::Surface::CarvedCandidates;
      width = capture(dir / "search-carved.png");
      return false;
    }
    return frame < 3000;
  };
  ASSERT_EQ(app::run_desktop_window(dialogs, hooks), 0);
  EXPECT_GT(candidates, 0u);
  EXPECT_GT(carved_hits, 0u);
  EXPECT_EQ(width, 1280);
  EXPECT_TRUE(std::filesystem::exists(dir / "search-carved.png"));
}

TEST(SearchWindow, ScreenshotOfACrossSearchOverTheCorpus) {
  const std::optional<std::filesystem::path> corpus = test_support::corpus_dir();
  if (!corpus) GTEST_SKIP() << "NSF corpus not found";
  test_support::ScratchHome home;
  test_support::ScriptedFileDialogs dialogs;
  const std::filesystem::path dir = test_support::screenshot_dir();
  const std::filesystem::path text = home.root() / "notes.txt";
  std::ofstream(text) << "plain text";

  int width = 0, finished_at = -1;
  std::size_t rows = 0, unsearched = 0;
  app::WindowHooks hooks;
  hooks.after_frame = [&](app::App& app, int frame) {
    search::CrossSearchPanelState& state = app.cross_search;
    if (frame == 1) {
      app.select_tool(app::Tool::CrossSearch);
      search::add_database_folder(state, *corpus);
      search::add_database_paths(state, {text, home.root() / "removed.nsf"});
      state.query = "meeting";
    }
    if (frame == 3) search::start_cross_search(state);
    if (frame > 3 && finished_at < 0 && !state.job) finished_at = frame;
    if (finished_at >= 0 && frame == finished_at + 3) {
      rows = state.rows.size();
      unsearched = search::count_unsearched_rows(state);
      width = capture(dir / "cross-search.png");
      return false;
    }
    return frame < 3000;
  };
  ASSERT_EQ(app::run_desktop_window(dialogs, hooks), 0);
  EXPECT_GT(rows, 20u);
  EXPECT_EQ(unsearched, 3u) << "the merge-conflict copy, the text file and the missing path";
  EXPECT_EQ(width, 1280);
  EXPECT_TRUE(std::filesystem::exists(dir / "cross-search.png"));
}

}  // namespace
