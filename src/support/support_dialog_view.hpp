#pragma once
// The bodies of the two support dialogs: the support report dialog and the unsupported-file
// dialog. They draw from their state, edit the typed texts and flags in place, and hand back what
// the examiner asked for; the shell carries it out.

#include <cstdint>
#include <string_view>

#include "support/support_report.hpp"
#include "support/unsupported_file_report.hpp"
#include "ui/palette.hpp"

namespace support {

enum class SupportDialogAction : std::uint8_t { None = 0, Close = 1, Send = 2, SaveExtract = 3 };

// The full height of each dialog's text view (the report, the request); the host may give it less
// so that the lines below the view stay in a modal that cannot grow further. The view scrolls.
inline constexpr float kReportViewHeight = 180, kRequestViewHeight = 150;

// `report` is the text render_support_report made this frame; it is shown read-only, wrapped, in a
// view `view_height` high, and copied to the clipboard on request. `support_address` is named by the
// status lines.
SupportDialogAction draw_support_dialog(const ui::Palette& palette, SupportDialogState& state, std::string_view report,
                                        std::string_view support_address, float view_height = kReportViewHeight);

struct UnsupportedFileRequests {
  bool close = false;
  bool submit = false;
  bool save_sample = false;
};

// `request` is the text build_unsupported_file_request made this frame: shown read-only, exactly as
// SUBMIT sends it, wrapped, in a view `view_height` high.
UnsupportedFileRequests draw_unsupported_file_dialog(const ui::Palette& palette, UnsupportedFileDialogState& state,
                                                     std::string_view request, float view_height = kRequestViewHeight);

}  // namespace support
