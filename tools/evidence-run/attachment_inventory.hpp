#pragma once
// The attachment inventory of an opened session, as the window takes it: the worker's messages go
// through the worker intake, which stores the rows, writes the result cache and records
// ATTACHMENT_SCAN. The worker runs on this thread so that the subcommand waits for it.

#include <utility>

#include "app/worker_intake.hpp"
#include "attachments/attachments_panel.hpp"
#include "subcommand.hpp"

namespace evidence_run {

inline void take_attachment_inventory(app::App& app) {
  auto [job, ends] = shared::make_worker_job<attachments::AttachmentScanEvent>();
  app.attachments.receiver.emplace(std::move(job));
  attachments::run_attachment_inventory_worker({std::move(ends), app.evidence_bytes, app.note_list});
  app::take_worker_results(app);
  if (app.attachments.error) throw Failure(*app.attachments.error);
}

}  // namespace evidence_run
