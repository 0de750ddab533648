#include "app/notices.hpp"

#include <utility>

#include "app/app.hpp"

namespace app {

void NoticeOrder::observe(const std::optional<std::string>& warning_notice,
                          const std::optional<std::string>& info_notice) {
  const bool warning_new = warning_notice && warning_notice != warning_seen;
  const bool info_new = info_notice && info_notice != info_seen;
  if (warning_new != info_new) warning_newest = warning_new;
  warning_seen = warning_notice;
  info_seen = info_notice;
}

void show_filter_notice(App& app, std::string text) {
  app.info_notice = text;
  app.filter_notice = std::move(text);
}

void drop_notice_of_cleared_filter(App& app) {
  if (!app.filter_notice || app.list.list_restriction) return;
  if (app.info_notice == app.filter_notice) app.info_notice.reset();
  app.filter_notice.reset();
}

}  // namespace app
