#pragma once
// The frame's intake of what the background jobs sent: the only place their messages enter the
// App. Each job's tool state holds a shared::WorkerJob while the job runs; the intake drains every
// such job once per frame in a fixed order, applies its messages, drops the handle when the job
// has ended, records the job's custody entry, and asks the window for the frames that keep
// progress moving.

#include "app/app.hpp"

namespace app {

// Drains every running job: search, timeline, correspondence map, cross search, carve, attachment
// inventory. Sets app.worker_repaint for the window loop.
void take_worker_results(App& app);

}  // namespace app
