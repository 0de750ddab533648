// The support dialogs and the feature-request form in the program's frame, drawn headless: the
// modals and what they show, the Escape order, the census gating SEND and the extract, and the
// form's enabled states and outcomes.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/app.hpp"
#include "app/open_evidence.hpp"
#include "app/support_snapshot.hpp"
#include "harness/gui_harness.hpp"
#include "support/nsf_image.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"
#include "ui/fonts.hpp"

namespace {

using gui_test::find_by_tooltip;
using gui_test::find_item;

constexpr const char* kSupportHover = "Send Tarnwick a diagnostic report about this database";

class SupportFrame : public ::testing::Test {
 protected:
  SupportFrame() : app_(app::App::create(dialogs_)) { frame(); }

  std::function<void()> body() {
    return [this] { app_.update({}); };
  }
  const ui::DrawTrace& frame() { return harness_.frame(body()); }
  const ui::DrawTrace& click(std::string_view text) {
    const auto clicked = harness_.click_text(text, body());
    EXPECT_TRUE(clicked.has_value()) << text;
    return clicked ? clicked->get() : harness_.last();
  }
  const ui::TracedItem* item(std::string_view text) { return find_item(harness_.last(), text); }
  std::filesystem::path write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path path = home_.root() / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  void open_database() {
    app::open_evidence_file(app_, write_file("db.nsf", test_support::build_legacy_database(20, {test_support::PlannedNote{0x20}})));
    frame();
  }
  void open_unsupported() {
    app::open_evidence_file(app_, write_file("odd.bin", {'H', 'E', 'L', 'L', 'O'}));
    frame();
    frame();
  }
  // Presses `button`, answering its save dialog with a file in a new folder with a long name.
  std::filesystem::path save_into_long_folder(const std::string& folder, std::string_view button) {
    const std::filesystem::path target = home_.root() / (folder + std::string(50, 'f')) / "saved.out";
    std::filesystem::create_directories(target.parent_path());
    dialogs_.answer(target);
    click(button);
    return target;
  }
  void wait_for_census() {
    for (int i = 0; i < 2000 && app_.support_dialog && support::census_pending(*app_.support_dialog); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      frame();
    }
    frame();
  }

  test_support::ScratchHome home_;
  gui_test::GuiHarness harness_;
  test_support::ScriptedFileDialogs dialogs_;
  app::App app_;
};

TEST_F(SupportFrame, SupportOnTheRailOpensTheDialogWithItsReport) {
  open_database();
  const ui::TracedItem* rail = find_by_tooltip(harness_.last(), kSupportHover);
  ASSERT_NE(rail, nullptr);
  harness_.click(ui::TracedItem(*rail), body());
  ASSERT_TRUE(app_.support_dialog.has_value());
  wait_for_census();
  EXPECT_NE(item("SEND A SUPPORT REPORT"), nullptr);
  EXPECT_NE(item("EXACTLY WHAT GETS SENT"), nullptr);
  EXPECT_NE(item(support::render_support_report(*app_.support_dialog)), nullptr);
  ASSERT_NE(item("SEND REPORT"), nullptr);
  EXPECT_TRUE(item("SEND REPORT")->enabled);
  // Ticking the box shows the name in the text that would be sent.
  click("Include the file name");
  frame();
  EXPECT_TRUE(app_.support_dialog->include_file_name);
  EXPECT_NE(support::render_support_report(*app_.support_dialog).find("File name: db.nsf\n"), std::string::npos);
  click("Close");
  EXPECT_FALSE(app_.support_dialog.has_value());
  frame();
  EXPECT_EQ(item("SEND A SUPPORT REPORT"), nullptr);
}

TEST_F(SupportFrame, UntilTheCensusArrivesSendAndExtractWait) {
  open_database();
  app_.support_dialog = app::gather_support_facts(app_);
  auto [job, ends] = shared::make_worker_job<support::CensusMessage>();
  app_.support_dialog->census_job = std::move(job);
  frame();
  frame();
  EXPECT_NE(item("Counting the attachments of this database... SEND REPORT and the extract wait until the count is "
                 "in the report."),
            nullptr);
  EXPECT_FALSE(item("SEND REPORT")->enabled);
  EXPECT_FALSE(item("Save diagnostic extract...")->enabled);
  ends.sender.send(support::AttachmentCensus{});
  frame();
  frame();
  EXPECT_TRUE(item("SEND REPORT")->enabled);
  EXPECT_TRUE(item("Save diagnostic extract...")->enabled);
  EXPECT_NE(support::render_support_report(*app_.support_dialog).find("\nAttachments: 0 recovered"), std::string::npos);
  // Closing the dialog while a census runs cancels it.
  auto [second, second_ends] = shared::make_worker_job<support::CensusMessage>();
  app_.support_dialog->census_job = std::move(second);
  frame();
  click("Close");
  EXPECT_TRUE(second_ends.cancel->load());
}

TEST_F(SupportFrame, BeforeAnyOpenTheReportShowsAndTheExtractIsRefused) {
  app::take_support_snapshot(app_);
  frame();
  frame();
  EXPECT_NE(item(support::render_support_report(*app_.support_dialog)), nullptr);
  click("Save diagnostic extract...");
  frame();
  EXPECT_NE(item("⚠ Extract not saved: no database is loaded"), nullptr);
  EXPECT_TRUE(dialogs_.asked().empty());
}

TEST_F(SupportFrame, EscapeClosesTheUnsupportedDialogThenAboutButNeverSupport) {
  app_.about.open = true;
  open_unsupported();
  ASSERT_TRUE(app_.unsupported_file.has_value());
  EXPECT_NE(item("REPORT UNSUPPORTED FILE TO TARNWICK"), nullptr);
  EXPECT_NE(item(support::build_unsupported_file_request(*app_.unsupported_file)), nullptr);
  harness_.press_key(ImGuiKey_Escape);
  frame();
  EXPECT_FALSE(app_.unsupported_file.has_value());
  EXPECT_TRUE(app_.about.open);
  frame();
  EXPECT_EQ(item("REPORT UNSUPPORTED FILE TO TARNWICK"), nullptr);
  harness_.press_key(ImGuiKey_Escape);
  frame();
  EXPECT_FALSE(app_.about.open);

  open_database();
  app::take_support_snapshot(app_);
  wait_for_census();
  harness_.press_key(ImGuiKey_Escape);
  frame();
  EXPECT_TRUE(app_.support_dialog.has_value());
  EXPECT_NE(item("SEND A SUPPORT REPORT"), nullptr);
}

TEST_F(SupportFrame, TheUnsupportedDialogSavesItsSampleAndCloses) {
  open_unsupported();
  for (const char* action : {"SUBMIT TO TARNWICK", "SAVE 1 MB HEADER SAMPLE"}) {
    const ui::TracedItem* button = item(action);
    ASSERT_NE(button, nullptr) << action;
    EXPECT_GE(button->width, 200) << action;
    EXPECT_GE(button->height, 30) << action;
  }
  const ui::TracedItem* close = item("Close");
  ASSERT_NE(close, nullptr);
  EXPECT_GE(close->width, 100);
  EXPECT_GE(close->height, 28);
  EXPECT_EQ(close->corner_radius, 3);
  const std::filesystem::path target = home_.root() / "sample.bin";
  dialogs_.answer(target);
  click("SAVE 1 MB HEADER SAMPLE");
  frame();
  EXPECT_NE(item("● 1 MB sample saved to: " + target.string()), nullptr);
  ASSERT_EQ(dialogs_.asked().size(), 1u);
  EXPECT_EQ(dialogs_.asked()[0].request.title, "Save 1 MB header sample");
  EXPECT_EQ(dialogs_.asked()[0].request.file_name, "odd.bin-first-1mb.bin");
  EXPECT_EQ(std::filesystem::file_size(target), 5u);
  dialogs_.answer(home_.root() / "odd.bin");  // the sampled file itself
  click("SAVE 1 MB HEADER SAMPLE");
  frame();
  EXPECT_NE(item("⚠ Could not save 1 MB sample: the chosen file is the file being sampled or the open evidence; "
                 "choose another file, nothing was written"),
            nullptr);
  EXPECT_EQ(std::filesystem::file_size(home_.root() / "odd.bin"), 5u);
  click("Close");
  EXPECT_FALSE(app_.unsupported_file.has_value());
}

// The items a modal drew, from its title to the end of its frame, and the modal's window.
struct ModalView {
  std::vector<ui::TracedItem> items;
  const ImGuiWindow* window = nullptr;
};
ModalView modal_view(const ui::DrawTrace& trace, std::string_view title, const char* window_name) {
  ModalView view;
  view.window = ImGui::FindWindowByName(window_name);
  if (view.window == nullptr) return view;
  const ImVec2 min = view.window->Pos, max(min.x + view.window->Size.x, min.y + view.window->Size.y);
  bool inside = false;
  for (const ui::TracedItem& item : trace.items) {
    inside = inside || item.text == title;
    const bool in_modal = item.clip_left >= min.x && item.clip_top >= min.y && item.clip_right <= max.x &&
                          item.clip_bottom <= max.y;
    if (inside && in_modal) view.items.push_back(item);
  }
  return view;
}

// Every item lies whole inside the visible part of the area it was drawn into and inside the
// screen, and the modal has nothing to scroll: what it shows is in view without scrolling. Only the
// text of the modal's own text view (`scrolling_text`) may run on below that view, which scrolls.
void expect_all_in_view(const ModalView& view, std::string_view scrolling_text) {
  ASSERT_NE(view.window, nullptr);
  EXPECT_EQ(view.window->ScrollMax.y, 0) << "the modal scrolls";
  EXPECT_LE(view.window->Pos.y + view.window->Size.y, 800);
  const auto scrolling = std::find_if(view.items.begin(), view.items.end(),
                                      [&](const ui::TracedItem& item) { return item.text == scrolling_text; });
  for (const ui::TracedItem& item : view.items) {
    EXPECT_GE(item.x, item.clip_left - 0.5f) << item.text;
    EXPECT_LE(item.x + item.width, item.clip_right + 0.5f) << item.text;
    EXPECT_GE(item.y, item.clip_top - 0.5f) << item.text;
    EXPECT_LE(item.clip_bottom, 800) << item.text;
    // The scrolling text, whole or line by line, in its own view.
    if (scrolling != view.items.end() && item.clip_top == scrolling->clip_top &&
        item.clip_bottom == scrolling->clip_bottom) {
      continue;
    }
    EXPECT_LE(item.y + item.height, item.clip_bottom + 0.5f) << item.text;
  }
}

// The least height of `text` in the views' monospace font once `wraps` of its lines have wrapped.
float wrapped_height(std::string_view text, int wraps) {
  const float line = ui::find_font(ui::Family::Monospace, 10.5f)->FontSize;
  return static_cast<float>(std::count(text.begin(), text.end(), '\n') + wraps) * line - 0.5f;
}

const ui::TracedItem* find_text(const ModalView& view, std::string_view text) {
  for (const ui::TracedItem& item : view.items) {
    if (item.text == text) return &item;
  }
  return nullptr;
}

// At 1280 x 800, after a sample is saved and a submission failed, the unsupported-file dialog shows
// its button row and both result lines without scrolling; the 1,024 hexadecimal characters of the
// request wrap inside their own view; the close icon is the frameless 15-point Phosphor button.
TEST_F(SupportFrame, TheUnsupportedDialogShowsItsResultsInView) {
  const std::string name = "Custodian mailbox export " + std::string(60, 'x') + ".dat";
  write_file(name, std::vector<std::uint8_t>(2u << 20, 0x5A));
  app::open_evidence_file(app_, home_.root() / name);
  frame();
  frame();
  ASSERT_TRUE(app_.unsupported_file.has_value());
  const std::filesystem::path target = save_into_long_folder("samples-for-support-", "SAVE 1 MB HEADER SAMPLE");
  app_.unsupported_file->send_outcome = support::PostOutcome::NotSent;
  frame();
  const ModalView view = modal_view(frame(), "REPORT UNSUPPORTED FILE TO TARNWICK", "nsf_unsupported_modal");
  const std::string request = support::build_unsupported_file_request(*app_.unsupported_file);
  expect_all_in_view(view, request);
  for (const char* text : {"SUBMIT TO TARNWICK", "SAVE 1 MB HEADER SAMPLE", "Close",
                           "⚠ Could not send. Check your internet connection and try again."}) {
    EXPECT_NE(find_text(view, text), nullptr) << text;
  }
  EXPECT_NE(find_text(view, "● 1 MB sample saved to: " + target.string()), nullptr);
  std::string header_hex;
  for (int i = 0; i < 512; ++i) header_hex += "5A";
  EXPECT_NE(request.find("\n" + header_hex + "\n"), std::string::npos);
  const ui::TracedItem* shown = find_text(view, request);
  ASSERT_NE(shown, nullptr);
  EXPECT_LT(shown->clip_right, view.window->Pos.x + view.window->Size.x) << "the request has a view of its own";
  EXPECT_GE(shown->height, wrapped_height(request, 5)) << "the header line wraps";

  const ui::TracedItem* close = nullptr;
  for (const ui::TracedItem& item : view.items) {
    if (item.tooltip == "Close") close = &item;
  }
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->text, ui::icon_text(0xE4F6));
  EXPECT_EQ(close->face, ui::kPhosphorKey);
  EXPECT_EQ(close->size, 15);
  EXPECT_EQ(close->corner_radius, 4);
  EXPECT_GE(close->width, 28);
  EXPECT_GE(close->height, 22);
  EXPECT_LE(close->x + close->width, view.window->Pos.x + view.window->Size.x);
}

// At 1280 x 800, with an extract saved and a send that could not reach the server, the support
// dialog wraps every line of its report inside the report's view and shows both result lines
// without scrolling.
TEST_F(SupportFrame, TheSupportDialogWrapsItsReportAndShowsItsResultsInView) {
  open_database();
  app::take_support_snapshot(app_);
  wait_for_census();
  app_.support_dialog->include_file_name = true;
  const std::filesystem::path target = save_into_long_folder("extracts-for-support-", "Save diagnostic extract...");
  app_.support_dialog->send_outcome = support::PostOutcome::NotSent;
  frame();
  const ModalView view = modal_view(frame(), "SEND A SUPPORT REPORT", "nsf_support_modal");
  const std::string report = support::render_support_report(*app_.support_dialog);
  expect_all_in_view(view, report);
  ASSERT_NE(report.find("\nAttachment objects: "), std::string::npos);
  const ui::TracedItem* shown = find_text(view, report);
  ASSERT_NE(shown, nullptr);
  EXPECT_LT(shown->clip_right, view.window->Pos.x + view.window->Size.x) << "the report has a view of its own";
  EXPECT_GE(shown->height, wrapped_height(report, 1)) << "the long lines wrap";
  bool saved = false, not_sent = false;
  for (const ui::TracedItem& item : view.items) {
    saved = saved || item.text.starts_with("● Extract saved to " + target.string() + ".");
    not_sent = not_sent || item.text.starts_with("⚠ Could not reach Tarnwick.");
  }
  EXPECT_TRUE(saved);
  EXPECT_TRUE(not_sent);
}

// At 1280 x 800 a long note typed into "What went wrong" wraps within its edit: the toolkit shows
// it on more lines than were typed, each inside the edit, while the note keeps exactly the
// characters typed.
TEST_F(SupportFrame, ATypedNoteWrapsWithinItsEditAndIsKeptAsTyped) {
  open_database();
  app::take_support_snapshot(app_);
  wait_for_census();
  const ui::TracedItem* edit =
      find_by_tooltip(harness_.last(), "e.g. the note list is empty but this mailbox has mail in it");
  ASSERT_NE(edit, nullptr);
  const ui::TracedItem box = *edit;
  harness_.click(box, body());
  const std::string typed =
      "The note list stays empty after the open although this mailbox held mail from 2019 to 2021 for the "
      "custodian, and the census counted 412 attachments in it; an older viewer showed the whole inbox.\n"
      "M\u00fcller's \u00dcbergabe-Protokoll war vollst\u00e4ndig: keine L\u00fccke, kein fehlender Anhang, "
      "kein besch\u00e4digter Eintrag im ganzen Postfach des Verwahrers.";
  ImGui::GetIO().AddInputCharactersUTF8(typed.c_str());
  frame();
  frame();
  EXPECT_EQ(app_.support_dialog->operator_note, typed);

  // The text the toolkit shows: the typed text with line feeds added only between its lines.
  const ImGuiInputTextState& state = ImGui::GetCurrentContext()->InputTextState;
  ASSERT_EQ(state.ID, ImGui::GetActiveID());
  std::string shown(static_cast<std::size_t>(state.CurLenW) * 4 + 1, '\0');
  shown.resize(static_cast<std::size_t>(
      ImTextStrToUtf8(shown.data(), static_cast<int>(shown.size()), state.TextW.Data, state.TextW.Data + state.CurLenW)));
  const auto without_feeds = [](std::string text) {
    std::erase(text, '\n');
    return text;
  };
  EXPECT_EQ(without_feeds(shown), without_feeds(typed));
  std::vector<std::string> lines;
  for (std::size_t start = 0; start <= shown.size();) {
    const std::size_t end = std::min(shown.find('\n', start), shown.size());
    lines.push_back(shown.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_GT(lines.size(), 2u) << "two lines were typed: " << shown;
  const ImFont* font = ui::find_font(ui::Family::Proportional, box.drawn_size);
  const float room = box.width - 2 * ImGui::GetStyle().FramePadding.x;
  for (std::string line : lines) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    EXPECT_LE(font->CalcTextSizeA(box.drawn_size, FLT_MAX, 0, line.c_str()).x, room) << line;
  }

  // Copied or cut, the note reaches the clipboard as typed, without the shown line feeds.
  ImGui::GetIO().KeyCtrl = true;
  for (const ImGuiKey key : {ImGuiKey_A, ImGuiKey_C}) {
    harness_.press_key(key);
    frame();
  }
  EXPECT_EQ(std::string(ImGui::GetClipboardText()), typed);
  ImGui::SetClipboardText("");
  harness_.press_key(ImGuiKey_X);
  frame();
  ImGui::GetIO().KeyCtrl = false;
  frame();
  EXPECT_EQ(std::string(ImGui::GetClipboardText()), typed);
  EXPECT_EQ(app_.support_dialog->operator_note, "");
}

class FeatureForm : public SupportFrame {
 protected:
  void open_form() {
    app_.about.open = true;
    frame();
    click("REQUEST A FEATURE");
    frame();
  }
  // An answer of the feature-request job, as if it had been sent.
  void answer(support::PostOutcome outcome) {
    auto [sender, receiver] = shared::make_channel<support::PostOutcome>();
    app_.about.feature_request_channel = std::move(receiver);
    app_.about.sending = true;
    frame();
    EXPECT_EQ(item("SENDING…")->enabled, false);
    sender.send(outcome);
    frame();
    frame();
  }
};

TEST_F(FeatureForm, ABlankRequestCannotBeSubmitted) {
  open_form();
  EXPECT_NE(item("FEATURE REQUESTS"), nullptr);
  EXPECT_NE(item("Your request"), nullptr);
  app_.about.request_text = "  \n\t ";
  frame();
  EXPECT_FALSE(item("SUBMIT")->enabled);
  app_.about.request_text = " faster search ";
  frame();
  EXPECT_TRUE(item("SUBMIT")->enabled);
}

TEST_F(FeatureForm, SentClearsBothTextsNotSentKeepsThem) {
  open_form();
  app_.about.request_email = "me@example.org";
  app_.about.request_text = "an idea";
  answer(support::PostOutcome::NotSent);
  EXPECT_NE(item("⚠ Could not send. Check your internet connection and try again."), nullptr);
  EXPECT_EQ(app_.about.request_text, "an idea");
  EXPECT_EQ(app_.about.request_email, "me@example.org");
  answer(support::PostOutcome::Sent);
  EXPECT_NE(item("● Thanks - request received."), nullptr);
  EXPECT_EQ(app_.about.request_text, "");
  EXPECT_EQ(app_.about.request_email, "");
  EXPECT_TRUE(app_.about.request_form_open);
  // Cancel and reopen: the outcome is gone.
  click("Cancel");
  frame();
  EXPECT_EQ(item("● Thanks - request received."), nullptr);
  click("REQUEST A FEATURE");
  frame();
  EXPECT_EQ(item("● Thanks - request received."), nullptr);
  EXPECT_NE(item("SUBMIT"), nullptr);
}

}  // namespace
