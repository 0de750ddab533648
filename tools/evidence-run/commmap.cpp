// evidence-run commmap: one correspondence walk over a database, taken in as the window takes it
// in (so its cache entry is written), with the contact graph written as JSON.

#include <chrono>
#include <fstream>

#include "correspondence/comm_map.hpp"
#include "shared/json_file.hpp"
#include "subcommand.hpp"

namespace evidence_run {
namespace {

shared::Json graph_json(const correspondence::ContactGraph& graph) {
  shared::Json nodes = shared::Json::array();
  for (const auto& node : graph.nodes) {
    shared::Json n;
    n["key"] = node.key;
    n["display_name"] = node.display_name;
    n["note_rows"] = node.note_rows;
    n["sent"] = node.sent;
    n["received"] = node.received;
    n["position"] = shared::Json::array({node.position[0], node.position[1]});
    nodes.push_back(std::move(n));
  }
  shared::Json edges = shared::Json::array();
  for (const auto& edge : graph.edges) {
    shared::Json e;
    e["first"] = edge.first;
    e["second"] = edge.second;
    e["count"] = edge.count;
    edges.push_back(std::move(e));
  }
  shared::Json json;
  json["nodes"] = std::move(nodes);
  json["edges"] = std::move(edges);
  json["notes_with_correspondence"] = graph.notes_with_correspondence;
  json["total_participants"] = graph.total_participants;
  json["max_volume"] = graph.max_volume;
  json["max_edge_count"] = graph.max_edge_count;
  return json;
}

int run_commmap(Arguments& args) {
  const std::string database = args.positional("EVIDENCE");
  const std::filesystem::path out = make_output_folder(args.positional("OUTDIR"));
  const bool docs_only = args.flag("docs-only");
  args.finish();

  Session session;
  session.open(database);
  app::App& app = session.app();
  correspondence::CommMapState& state = app.comm_map;
  state.docs_only = docs_only;

  const auto started = std::chrono::steady_clock::now();
  correspondence::start_comm_map_walk(state, {app.evidence_bytes, app.note_list, app.item_names, app.item_kinds});
  take_worker_results_while(app, [&] { return state.receiver.has_value(); });
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (state.error) throw Failure(*state.error);

  const correspondence::ContactGraph& graph = *state.graph;
  std::ofstream json(out / "commmap.json", std::ios::binary);
  json << shared::dump_json_pretty(graph_json(graph)) << '\n';
  if (!json.flush()) throw Failure("write " + (out / "commmap.json").string());

  Summary()
      .add("docs_only", docs_only)
      .add("walked", state.notes_done)
      .add("records", static_cast<std::uint64_t>(state.rows.size()))
      .add("without", state.notes_without_correspondents)
      .add("participants", graph.total_participants)
      .add("nodes", static_cast<std::uint64_t>(graph.nodes.size()))
      .add("edges", static_cast<std::uint64_t>(graph.edges.size()))
      .add_ms("ms", ms)
      .print();
  return 0;
}

}  // namespace

static const Registration kCommMap{"commmap", "EVIDENCE OUTDIR [--docs-only]", run_commmap};

}  // namespace evidence_run
