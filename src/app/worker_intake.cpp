#include "app/worker_intake.hpp"

#include <utility>

#include "app/result_cache.hpp"
#include "carving/carve.hpp"
#include "correspondence/comm_map.hpp"
#include "correspondence/timeline.hpp"
#include "custody/custody_action.hpp"
#include "search/cross_search.hpp"
#include "search/search.hpp"
#include "shared/text.hpp"
#include "shared/utc_time.hpp"
#include "shared/worker_job.hpp"
#include "ui/fonts.hpp"

namespace app {
namespace {

// Findings that arrived since `known` are made in the fonts before the frame that draws them.
void prepare_hits(const std::vector<search::SearchHit>& hits, std::size_t known) {
  for (std::size_t i = known < hits.size() ? known : 0; i < hits.size(); ++i) {
    const search::SearchHit& hit = hits[i];
    for (const std::string* text : {&hit.where, &hit.term, &hit.snippet.before, &hit.snippet.match, &hit.snippet.after}) {
      ui::prepare_text(*text);
    }
  }
}

// A search that delivered its final message is recorded with the query it was started with; one
// that failed, or whose channel closed without a summary, has no last query and records nothing.
shared::DrainResult drain_search(App& app) {
  search::SearchPanelState& state = app.search;
  const std::size_t known = state.hits.size();
  const shared::DrainResult drained = shared::drain_worker_job(
      state.job, [&state](search::SearchEvent&& event) { return search::apply_search_event(state, std::move(event)); });
  if (drained.received) prepare_hits(state.hits, known);
  if (drained.ended && state.last_query) {
    custody::append_custody_entry(app.custody, shared::format_utc_now(), custody::action::SEARCH, *state.last_query,
                                  search::search_custody_detail(state));
  }
  return drained;
}

// A timeline walk's points are cached under the request it was started with, and only when the walk
// passed the whole note list: a cancelled or failed walk is shown and recorded, never cached.
shared::DrainResult drain_timeline(App& app) {
  correspondence::TimelineState& state = app.timeline;
  const std::optional<correspondence::TimelineRequest> request = state.shown;
  const shared::DrainResult drained =
      shared::drain_worker_job(state.receiver, [&](correspondence::TimelineEvent&& event) {
        const bool done = std::holds_alternative<correspondence::TimelineDone>(event);
        const bool final = correspondence::apply_timeline_event(state, std::move(event));
        if (done && request && state.evidence_sha256 && correspondence::timeline_walk_complete(state)) {
          write_result_cache(*state.evidence_sha256, state.source_path, "timeline",
                             correspondence::timeline_cache_key(request->basis, request->docs_only),
                             correspondence::timeline_records(state.rows), state.undated);
        }
        return final;
      });
  if (drained.ended) {
    const correspondence::DateBasis basis = request ? request->basis : state.date_basis;
    custody::append_custody_entry(app.custody, shared::format_utc_now(), custody::action::TIMELINE,
                                  correspondence::date_basis_label(basis),
                                  correspondence::timeline_custody_detail(state));
  }
  return drained;
}

// The correspondence walk likewise, keyed by the documents-only setting it was started with.
shared::DrainResult drain_comm_map(App& app) {
  correspondence::CommMapState& state = app.comm_map;
  const std::optional<bool> docs_only = state.shown_docs_only;
  const shared::DrainResult drained =
      shared::drain_worker_job(state.receiver, [&](correspondence::CommMapEvent&& event) {
        const bool done = std::holds_alternative<correspondence::CommMapDone>(event);
        const bool final = correspondence::apply_comm_map_event(state, std::move(event));
        if (done && docs_only && state.evidence_sha256 && correspondence::comm_map_walk_complete(state)) {
          write_result_cache(*state.evidence_sha256, state.source_path, "commmap",
                             correspondence::comm_map_cache_key(*docs_only), correspondence::comm_map_records(state.rows),
                             state.notes_without_correspondents);
        }
        return final;
      });
  if (drained.ended) {
    custody::append_custody_entry(app.custody, shared::format_utc_now(), custody::action::COMM_MAP, "",
                                  correspondence::comm_map_custody_detail(state));
  }
  return drained;
}

// The cross search records nothing here: its runs are recorded when their results are exported.
shared::DrainResult drain_cross_search(App& app) {
  search::CrossSearchPanelState& state = app.cross_search;
  const std::size_t known = state.hits.size();
  const shared::DrainResult drained = shared::drain_worker_job(state.job, [&state](search::CrossSearchEvent&& event) {
    return search::apply_cross_search_event(state, std::move(event));
  });
  if (drained.received) prepare_hits(state.hits, known);
  return drained;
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

// A carve run is recorded as it ends: finished or cancelled under CARVE with how far it got, failed
// under CARVE_FAILED with the failure. Either names the evidence it scanned.
shared::DrainResult drain_carve(App& app) {
  carving::CarveState& state = app.carve;
  std::optional<std::string> failure;
  const shared::DrainResult drained = shared::drain_worker_job(state.job, [&](carving::CarveEvent&& event) {
    if (const auto* failed = std::get_if<carving::CarveFailed>(&event)) failure = failed->text;
    return carving::apply_carve_event(state, std::move(event));
  });
  const std::string target = app.evidence_path ? shared::path_to_utf8(*app.evidence_path) : std::string();
  if (failure) {
    custody::append_custody_entry(app.custody, shared::format_utc_now(), custody::action::CARVE_FAILED, target,
                                  *failure);
  } else if (drained.ended && state.stats) {
    const carving::CarveRunStats& stats = *state.stats;
    custody::append_custody_entry(app.custody, shared::format_utc_now(), custody::action::CARVE, target,
                                  custody::carve_detail(stats.scanned_to, stats.bytes_scanned, stats.candidates));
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
  take(drain_timeline(app));

  // 3. Correspondence map.
  take(drain_comm_map(app));

  // 4. Cross search.
  take(drain_cross_search(app));

  // 5. Carve.
  take(drain_carve(app));

  // 6. Attachment inventory.
  take(drain_attachment_inventory(app));

  // A job that sends nothing for a while is still polled.
  app.worker_repaint = WorkerRepaint{received, running};
}

}  // namespace app
