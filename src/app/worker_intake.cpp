#include "app/worker_intake.hpp"

#include <utility>

#include "app/result_cache.hpp"
#include "custody/custody_action.hpp"
#include "search/cross_search.hpp"
#include "search/search.hpp"
#include "shared/utc_time.hpp"
#include "shared/worker_job.hpp"

namespace app {
namespace {

// A search that delivered its final message is recorded with the query it was started with; one
// that failed, or whose channel closed without a summary, has no last query and records nothing.
shared::DrainResult drain_search(App& app) {
  search::SearchPanelState& state = app.search;
  const shared::DrainResult drained = shared::drain_worker_job(
      state.job, [&state](search::SearchEvent&& event) { return search::apply_search_event(state, std::move(event)); });
  if (drained.ended && state.last_query) {
    custody::append_custody_entry(app.custody, shared::format_utc_now(), custody::action::SEARCH, *state.last_query,
                                  search::search_custody_detail(state));
  }
  return drained;
}

// The cross search records nothing here: its runs are recorded when their results are exported.
shared::DrainResult drain_cross_search(App& app) {
  search::CrossSearchPanelState& state = app.cross_search;
  return shared::drain_worker_job(state.job, [&state](search::CrossSearchEvent&& event) {
    return search::apply_cross_search_event(state, std::move(event));
  });
}

// A complete inventory is written to the result cache as it arrives; every ending is recorded, a
// cancelled or failed one saying so.
shared::DrainResult drain_attachment_inventory(App& app) {
  attachments::AttachmentsState& state = app.attachments;
  const shared::DrainResult drained =
      shared::drain_worker_job(state.receiver, [&state](attachments::AttachmentScanEvent&& event) {
        const attachments::ScanMessageEffect effect = attachments::apply_attachment_scan_event(state, std::move(event));
        if (effect.write_cache) {
          write_result_cache(*state.evidence_sha256, state.source_path, attachments::kCacheKind,
                             attachments::kCacheKey, attachments::attachment_records_json(state.rows),
                             state.total_bytes);
        }
        return effect.final;
      });
  if (drained.ended) {
    custody::append_custody_entry(app.custody, shared::format_utc_now(), custody::action::ATTACHMENT_SCAN, "",
                                  attachments::attachment_scan_custody_detail(state));
  }
  return drained;
}

}  // namespace

void take_worker_results(App& app) {
  bool received = false;
  bool running = false;
  auto take = [&received, &running](shared::DrainResult drained) {
    received = received || drained.received;
    running = running || drained.running;
  };

  // 1. Search.
  take(drain_search(app));

  // 2. Timeline.

  // 3. Correspondence map.

  // 4. Cross search.
  take(drain_cross_search(app));

  // 5. Carve.

  // 6. Attachment inventory.
  take(drain_attachment_inventory(app));

  // A job that sends nothing for a while is still polled.
  app.worker_repaint = WorkerRepaint{received, running};
}

}  // namespace app
