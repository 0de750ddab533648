#pragma once
// The two notices of the top panel: which of them came last, and the information notice of a note
// list filter, which lives only as long as its filter.

#include <optional>
#include <string>

namespace app {

struct App;

// Which of the two notices was set last, told from the texts seen frame by frame: a notice whose
// text appears or changes becomes the newest.
struct NoticeOrder {
  std::optional<std::string> warning_seen, info_seen;
  bool warning_newest = true;
  void observe(const std::optional<std::string>& warning_notice, const std::optional<std::string>& info_notice);
};

// Shows `text` as the information notice of the note list's restriction.
void show_filter_notice(App& app, std::string text);

// Drops the information notice of a restriction that is gone (cleared, or lifted to show a note),
// unless another notice has taken its place meanwhile.
void drop_notice_of_cleared_filter(App& app);

}  // namespace app
