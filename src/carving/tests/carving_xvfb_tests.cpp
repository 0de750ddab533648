// The CARVE, RECORDS and RAW ITEMS views in the real window under a virtual X server, saved as
// screenshots in the build folder.

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/desktop_window.hpp"
#include "app/open_evidence.hpp"
#include "carving/carve_panel.hpp"
#include "support/corpus.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"

namespace {

// Saves the frame as PNG; returns how many distinct colours it holds (a blank frame has one).
std::size_t save_screenshot(const std::filesystem::path& png) {
  // The size comes from the current viewport, so this needs a current GL context and must run
  // while the drawn frame can still be read back, as it can in the after_frame hook.
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  const int width = viewport[2], height = viewport[3];
  std::vector<std::uint8_t> bottom_up(static_cast<std::size_t>(width) * height * 4), rgba(bottom_up.size());
  // Asks for rows without padding, which the row offsets computed below rely on.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  // OpenGL returns the bottom row first and PNG starts at the top, so the rows are copied in
  // reverse: row 0 of the image comes from row height - 1.
  for (int y = 0; y < height; ++y) std::copy_n(&bottom_up[(height - 1 - y) * row], row, &rgba[y * row]);
  stbi_write_png(png.c_str(), width, height, 4, rgba.data(), static_cast<int>(row));
  std::vector<std::uint32_t> colours;
  // Looks at every 97th pixel only and ignores alpha, so the result is a lower bound on the
  // colours in the frame.
  for (std::size_t i = 0; i < rgba.size(); i += 4 * 97) colours.push_back(rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2]);
  // std::unique drops equal neighbours only, so the list has to be sorted first.
  std::sort(colours.begin(), colours.end());
  return static_cast<std::size_t>(std::unique(colours.begin(), colours.end()) - colours.begin());
}

std::filesystem::path screenshot_dir() {
  const char* bin = std::getenv("TARNWICK_BIN_DIR");
  // A value of /b/bin gives /b/screenshots. Without the variable the folder is placed under the
  // current directory.
  std::filesystem::path dir = bin != nullptr ? std::filesystem::path(bin).parent_path() / "screenshots"
                                             : std::filesystem::current_path() / "screenshots";
  std::filesystem::create_directories(dir);
  return dir;
}

// Needs open evidence: item_names and item_kinds are dereferenced without a test. The values are
// given by position, so their order must follow the fields of CarvePanelInputs.
carving::CarvePanelInputs carve_inputs(app::App& app) {
  return {app.evidence_bytes, app.evidence_sha256, app.evidence_path, app.note_list, *app.item_names, *app.item_kinds,
          app.file_header ? std::optional<nsf::Ods>(app.file_header->ods) : std::nullopt, app.dialogs};
}

TEST(CarvingWindow, CarveRecordsAndRawItemsScreenshots) {
  REQUIRE_CORPUS(corpus);
  test_support::ScratchHome home;
  test_support::ScriptedFileDialogs dialogs;
  const std::filesystem::path dir = screenshot_dir();
  // Zero means that a picture has not been taken yet. The hook uses these counts to know which
  // stage it is in.
  std::size_t carve_colours = 0, records_colours = 0, raw_colours = 0;
  app::WindowHooks hooks;
  // Called after each frame. It returns true to keep the window running and false to close it, and
  // a change made here is first visible in a later frame.
  hooks.after_frame = [&](app::App& app, int frame) {
    if (frame == 1) {
      app::open_evidence_file(app, corpus / "OpenNTF__WorkflowForXPages__EmployeeReview.nsf");
      app.select_tool(app::Tool::Carve);
      carving::start_carve_scan(app.carve, carve_inputs(app));
    }
    if (frame > 1 && frame < 200 && app.carve.job) return true;  // until the scan has ended
    if (frame > 1 && frame < 200 && !app.carve.selected) app.carve.selected = 2;
    // Frame 200 is the limit for waiting: the picture is then taken whatever the scan has reached.
    if (frame == 200 || (frame > 1 && app.carve.selected && !carve_colours && frame > 5)) {
      carve_colours = save_screenshot(dir / "carve-candidates.png");
      app.select_tool(app::Tool::Records);
      app.records_view.selected = 0;
      return true;
    }
    // The Records tool was selected in an earlier call, so the picture waits until the view is
    // reported as shown.
    if (carve_colours && !records_colours && app.tool_views.shown(app::Tool::Records)) {
      records_colours = save_screenshot(dir / "records.png");
      app.tool_views.close(app::Tool::Records);
      app.list.selected_note = 3;
      app.raw_item_view.open = true;
      app.raw_item_view.selected_item = 0;
      return true;
    }
    // The branch above returns as soon as it has opened the item view, so at least one more frame
    // is drawn before this picture.
    if (records_colours && !raw_colours && frame > 0) {
      raw_colours = save_screenshot(dir / "raw-items.png");
      return false;
    }
    // Ends the run at frame 400 if a stage is not reached. Its count then stays zero and the
    // checks below fail.
    return frame < 400;
  };
  ASSERT_EQ(app::run_desktop_window(dialogs, hooks), 0);
  // A blank frame would give one colour, so more than four means that something was drawn.
  EXPECT_GT(carve_colours, 4u);
  EXPECT_GT(records_colours, 4u);
  EXPECT_GT(raw_colours, 4u);
}

}  // namespace
