#pragma once
// Who wrote to whom: the identity of a correspondent and the short form of a Notes hierarchical name.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "nsf/note.hpp"
#include "correspondence/note_walk.hpp"
#include "shared/channel.hpp"
#include "shared/json_file.hpp"
#include "shared/worker_job.hpp"

namespace correspondence {

// One component of a hierarchical name without its attribute label ("OU=Sales" -> "Sales"); a label
// is one or two ASCII letters before the first "=". Trimmed; empty when nothing is left.
std::string normalize_contact_name(std::string_view component);

// "CN=Jane Roe/OU=Sales/O=Acme" -> "Jane Roe/Sales/Acme": components without labels, empty ones
// dropped, joined with "/".
std::string abbreviate_notes_name(std::string_view name);

// The identity of one sender or recipient entry and whether it is an address (rather than a Notes
// name, which may carry a domain after an "@" of its own).
struct ContactIdentity {
  std::string key;
  bool address = false;
};
ContactIdentity identify_contact(std::string_view entry);

// Whether an entry names somebody and whether by an address: what identify_contact decides,
// without building the key.
struct ContactClass {
  bool names_somebody = false;
  bool address = false;
};
ContactClass classify_contact(std::string_view entry);

// The identity alone: a lower-case address when the entry carries one, otherwise the lower-case
// abbreviated Notes name; empty when the entry names nobody.
std::string make_contact_key(std::string_view entry);

// One note that names at least one correspondent.
struct Correspondence {
  std::uint64_t note_index = 0;  // position in the note list walked
  std::uint32_t rrv = 0;         // the note's id
  std::string from;              // the chosen sender entry, trimmed; empty without one
  std::vector<std::string> to;   // every recipient entry that names somebody, trimmed, in item order
  std::string subject;
  std::optional<std::int64_t> date_unix;  // posted or delivered date
  bool operator==(const Correspondence&) const = default;
};

// The worker's messages.
struct CommMapProgress {
  std::uint64_t walked = 0;
  std::uint64_t total = 0;
};
struct CommMapDone {
  std::vector<Correspondence> rows;
  std::uint64_t walked = 0;
  std::uint64_t without = 0;  // notes read that named nobody
};
struct CommMapFailed {
  std::string text;
};
using CommMapEvent = std::variant<CommMapProgress, CommMapDone, CommMapFailed>;

// One walk over the note list collecting each note's sender, recipients, subject and date. Sends
// Progress every 500 positions and one final Done (also after the cancel flag stopped it), or
// Failed when the database cannot be reopened; nothing more once a Progress finds the receiver gone.
void run_comm_map_worker(const shared::Sender<CommMapEvent>& sender, std::span<const std::uint8_t> evidence,
                         std::span<const nsf::NoteHeader> notes, const std::atomic<bool>& cancel,
                         std::span<const std::string> item_names, std::span<const std::uint8_t> item_kinds,
                         bool documents_only);

// The cache key of a walk: "docs=1" or "docs=0".
std::string comm_map_cache_key(bool documents_only);

// The records of the cache payload [records, without]: one object per row with the keys note_index,
// rrv, from, to, subject and date_unix (null without a date), in that order.
shared::Json comm_map_records(std::span<const Correspondence> rows);
struct CommMapPayload {
  std::vector<Correspondence> rows;
  std::uint64_t without = 0;
};
// Reads a payload back. Keys of a row may come in any order and unknown keys are ignored; a missing
// date reads as none. A missing key, a wrong value, a note index outside the note list or rows out
// of walk order make it unusable.
base::Result<CommMapPayload> read_comm_map_payload(const shared::Json& payload, std::uint64_t note_count);

// The laid-out contact graph of a walk's rows.
struct ContactNode {
  std::string key;
  std::string display_name;
  std::vector<std::uint64_t> note_rows;  // positions in the row list, one per naming
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::array<float, 2> position{};  // each coordinate in 0.05 to 0.95
  bool operator==(const ContactNode&) const = default;
};
struct ContactEdge {
  std::uint64_t first = 0;   // the endpoint seen first while counting
  std::uint64_t second = 0;
  std::uint64_t count = 0;
  bool operator==(const ContactEdge&) const = default;
};
struct ContactGraph {
  std::vector<ContactNode> nodes;  // the busiest 60, busiest first, equal volumes by key bytes
  std::vector<ContactEdge> edges;  // largest count first, equal counts in the order first counted
  std::uint64_t notes_with_correspondence = 0;
  std::uint64_t total_participants = 0;  // distinct correspondents before the cap
  std::uint64_t max_volume = 0;
  std::uint64_t max_edge_count = 0;
  bool operator==(const ContactGraph&) const = default;
};
inline constexpr std::size_t kContactNodeCap = 60;

// The index of the entry's node, adding one when its key is new; none when it names nobody.
std::optional<std::size_t> find_or_add_contact(std::vector<ContactNode>& nodes,
                                               std::unordered_map<std::string, std::size_t>& index_of_key,
                                               std::string_view entry);

ContactGraph build_contact_graph(std::span<const Correspondence> rows);

// The rows of `note_rows` that lie inside `rows`: dated first, newest first; undated last; ties
// keep their order.
std::vector<std::reference_wrapper<const Correspondence>> sort_rows_by_optional_date(
    std::span<const Correspondence> rows, std::span<const std::uint64_t> note_rows);

// The COMM MAP tool's state, held by the App for the whole run; an open resets it and sets the
// evidence's path and hash.
struct CommMapState {
  bool docs_only = true;  // the "Documents only" checkbox
  // The setting the rows on hand answer (or the running walk was started with); none before a
  // walk, after an open and after Re-scan. A walk starts when it differs from `docs_only`.
  std::optional<bool> shown_docs_only;
  std::optional<shared::WorkerJob<CommMapEvent>> receiver;  // present exactly while a walk runs
  std::uint64_t notes_done = 0;
  std::uint64_t notes_total = 0;
  std::uint64_t notes_without_correspondents = 0;
  std::vector<Correspondence> rows;
  std::optional<ContactGraph> graph;
  std::optional<std::uint64_t> selected;  // a node of `graph`
  std::optional<std::string> error;       // "No file loaded." or the walk's failure
  std::optional<std::string> cache_captured_utc;
  std::string source_path;
  std::optional<std::string> evidence_sha256;
};

// The panel's start check: when idle and the rows on hand do not answer the checkbox, show the
// cached walk for that setting or start a walk on a detached thread.
WalkStart start_comm_map_if_needed(CommMapState& state, const WalkSource& source);

// Starts a walk for the checkbox's setting on a detached thread, whatever the cache holds.
void start_comm_map_walk(CommMapState& state, const WalkSource& source);

// Re-scan: every cached result of the evidence is deleted and the next start check walks again.
void rescan_comm_map(CommMapState& state);

// Applies one message of the walk; true for its final message.
bool apply_comm_map_event(CommMapState& state, CommMapEvent event);

// The custody detail of an ended walk: "{} correspondence records, {} participants", followed by
// " - stopped after {} of {} notes" for a walk that ended early, or "failed: {}" for a failed walk.
std::string comm_map_custody_detail(const CommMapState& state);

// Whether the rows on hand come from a walk over the whole note list (and may be cached).
bool comm_map_walk_complete(const CommMapState& state);

}  // namespace correspondence
