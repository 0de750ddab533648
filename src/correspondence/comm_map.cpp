/*
 * Reads sender, recipient, subject and date from the notes of an NSF database and turns them into
 * a graph of contacts. A worker thread walks the notes and sends events; apply_comm_map_event
 * moves the finished rows into the panel state and builds the graph from them, while a usable
 * cache entry fills the same state without a walk. Entries become graph nodes through one
 * decision, find_contact_source, which the note reader also uses to drop entries that name nobody.
 * Nodes refer to rows by index, so a graph belongs to exactly the rows it was built from.
 */
#include "correspondence/comm_map.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "correspondence/note_walk.hpp"
#include "nsf/debug.hpp"
#include "nsf/item.hpp"
#include "nsf/lmbcs.hpp"
#include "platform/thread_start.hpp"
#include "shared/text.hpp"

namespace correspondence {
namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Evidence text is not trusted to be valid UTF-8; the scalar walks below need it to be. Valid text
// is used where it lies; only invalid text is copied, with its bad sequences replaced.
class ValidUtf8 {
 public:
  // The view refers to the caller's text or, once repaired, to the member beside it. It holds only
  // while both live, so callers keep the object as a local for as long as they use views taken
  // from it.
  explicit ValidUtf8(std::string_view text) : view_(text) {
    if (!shared::is_valid_utf8(text)) {
      repaired_ = shared::utf8_lossy(text);
      view_ = repaired_;
    }
  }
  std::string_view view() const { return view_; }

 private:
  std::string repaired_;
  std::string_view view_;
};

bool has_printable_character(std::string_view utf8) {
  // Most entries start with a visible ASCII character.
  if (std::any_of(utf8.begin(), utf8.end(), [](char c) { return c > 0x20 && c < 0x7F; })) return true;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const char32_t c = shared::next_scalar(utf8, pos);
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    if (!control && !shared::is_unicode_white_space(c)) return true;
  }
  return false;
}

bool is_quote(char c) { return c == '\'' || c == '"'; }

std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && is_quote(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_quote(text.back())) text.remove_suffix(1);
  return text;
}

// An address has characters on both sides of its first "@" and no "/" before it. A Notes name with
// a domain ("Jane Roe/Acme@Acme") and a lone "@" between words are not addresses.
bool looks_like_address(std::string_view text) {
  // The first "@" or "/" decides and the scan goes no further. For "a@b" the "@" is at index 1 of
  // 3, so 1 > 0 and 2 < 3 accept it; "@b" fails the first test and "a@" the second.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '@') return i > 0 && i + 1 < text.size();
    if (text[i] == '/') return false;
  }
  return false;
}

bool is_token_separator(char32_t c) { return c == U',' || c == U';' || shared::is_unicode_white_space(c); }

// The end of the token starting at `start` (a separator or the end of the text) and where the next
// token starts.
std::pair<std::size_t, std::size_t> token_end(std::string_view t, std::size_t start) {
  // Whenever text is left, the second value lies beyond `start`, because the separator is consumed
  // with the token; a caller that loops on it is sure to end. Two separators in a row give an
  // empty token, not a skipped one.
  for (std::size_t pos = start; pos < t.size();) {
    const std::size_t here = pos;
    const auto byte = static_cast<unsigned char>(t[pos]);
    if (byte < 0x80) {  // ASCII needs no decoding
      ++pos;
      if (is_token_separator(byte)) return {here, pos};
    } else if (is_token_separator(shared::next_scalar(t, pos))) {
      return {here, pos};
    }
  }
  return {t.size(), t.size()};
}

bool is_token_wrapper(char c) { return c == '(' || c == ')' || c == '<' || c == '>'; }

}  // namespace

namespace {

// A component without its label, as a view into it.
std::string_view normalized_component(std::string_view component) {
  std::string_view piece = shared::trim_unicode_white_space(component);
  // Zero can stand for no label because a label needs a letter before its "=". In "OU=Sales" the
  // sign is at 2 and the text from 3 on remains; in "ABC=x" the third character is no "=", so the
  // piece stays whole. "O=" leaves nothing.
  std::size_t eq = 0;  // where the label's "=" lies; 0 without a label
  if (piece.size() >= 2 && is_ascii_letter(piece[0])) {
    if (piece[1] == '=') {
      eq = 1;
    } else if (piece.size() >= 3 && is_ascii_letter(piece[1]) && piece[2] == '=') {
      eq = 2;
    }
  }
  if (eq != 0) piece = shared::trim_unicode_white_space(piece.substr(eq + 1));
  return piece;
}

// Calls `visit` with every non-empty normalized component of a hierarchical name (valid UTF-8).
template <class Visit>
void for_each_component(std::string_view name, Visit&& visit) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = name.find('/', start);
    const std::string_view piece =
        normalized_component(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (!piece.empty() && !visit(piece)) return;
    if (slash == std::string_view::npos) return;
    start = slash + 1;
  }
}

// Where an entry's identity comes from: nobody, an address (the key is its text in lower case) or
// a Notes name (the key is its abbreviation in lower case). Nothing is copied unless the entry is
// not valid UTF-8.
struct ContactSource {
  enum class Kind : std::uint8_t { Nobody, Address, NotesName };
  Kind kind = Kind::Nobody;
  std::string_view text;
};

ContactSource find_contact_source(std::string_view valid_entry) {
  const std::string_view t = strip_quotes(shared::trim_unicode_white_space(valid_entry));
  if (t.empty() || !has_printable_character(t)) return {};

  // The first "<", the last ">" and whether there is an "@", in one pass over the entry.
  std::size_t lt = std::string_view::npos;
  std::size_t gt = std::string_view::npos;
  bool has_at = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c != '<' && c != '>' && c != '@') continue;  // most characters
    if (c == '<' && lt == std::string_view::npos) lt = i;
    if (c == '>') gt = i;
    if (c == '@') has_at = true;
  }
  // A display name with the address in angle brackets.
  if (lt != std::string_view::npos && gt != std::string_view::npos && gt > lt + 1) {
    // The first "<" and the last ">" are the limits. In "Jo <a@b>" they lie at 3 and 7, so the
    // three characters from 4 on give "a@b". If the inside is no address, the search goes on below
    // instead of ending here.
    const std::string_view inner = shared::trim_unicode_white_space(t.substr(lt + 1, gt - lt - 1));
    if (looks_like_address(inner)) return {ContactSource::Kind::Address, inner};
  }

  // An address anywhere: the first token that is one.
  if (has_at) {
    // In "Jane Roe/Acme@Acme" the tokens are "Jane" and "Roe/Acme@Acme"; the second meets "/"
    // before "@", so neither is an address and the entry goes on to be a Notes name. Wrappers come
    // off first, or "(a@b)" would keep its parentheses in the key.
    for (std::size_t start = 0; start < t.size();) {
      const auto [end, next] = token_end(t, start);
      std::string_view token = t.substr(start, end - start);
      while (!token.empty() && is_token_wrapper(token.front())) token.remove_prefix(1);
      while (!token.empty() && is_token_wrapper(token.back())) token.remove_suffix(1);
      if (looks_like_address(token)) return {ContactSource::Kind::Address, token};
      start = next;
    }
  }

  // Otherwise a Notes name, unless none of its components is left.
  bool named = false;
  // The assignment sets the flag and its negation returns false, which stops the walk at the first
  // component: one is enough to know that the name is not empty.
  for_each_component(t, [&](std::string_view) { return !(named = true); });
  return named ? ContactSource{ContactSource::Kind::NotesName, t} : ContactSource{};
}

}  // namespace

std::string normalize_contact_name(std::string_view component) { return std::string(normalized_component(component)); }

std::string abbreviate_notes_name(std::string_view name) {
  const ValidUtf8 valid(name);
  std::string out;
  for_each_component(valid.view(), [&](std::string_view piece) {
    if (!out.empty()) out += '/';
    out += piece;
    return true;
  });
  return out;
}

// The source only views `valid`, which ends with this call, so the key is a string of its own.
// Spellings with and without labels share a key: "CN=Jo/O=Acme" and "jo/acme" both give "jo/acme".
ContactIdentity identify_contact(std::string_view entry) {
  const ValidUtf8 valid(entry);
  const ContactSource source = find_contact_source(valid.view());
  switch (source.kind) {
    case ContactSource::Kind::Address: return {shared::ascii_lower(source.text), true};
    case ContactSource::Kind::NotesName: return {shared::ascii_lower(abbreviate_notes_name(source.text)), false};
    case ContactSource::Kind::Nobody: break;
  }
  return {};
}

// Answers from the same source as identify_contact but builds no key. An entry names somebody here
// exactly when its key there is not empty, so a recipient that the note reader keeps also gets a
// graph node.
ContactClass classify_contact(std::string_view entry) {
  const ValidUtf8 valid(entry);
  const ContactSource source = find_contact_source(valid.view());
  return {source.kind != ContactSource::Kind::Nobody, source.kind == ContactSource::Kind::Address};
}

std::string make_contact_key(std::string_view entry) { return identify_contact(entry).key; }

}  // namespace correspondence

// ---- The walk ----

namespace correspondence {
namespace {

enum class ItemRole : std::uint8_t { None, Sender, Recipient, Subject, Date };

// One role per name id, worked out once so that the walk finds an item's role by index instead of
// comparing names for each item. Names outside the lists keep None, and their items are skipped.
std::vector<ItemRole> item_roles(std::span<const std::string> item_names) {
  std::vector<ItemRole> roles(item_names.size(), ItemRole::None);
  for (std::size_t i = 0; i < item_names.size(); ++i) {
    const std::string name = shared::ascii_lower(item_names[i]);
    if (name == "from" || name == "sender" || name == "inetfrom" || name == "principal" || name == "smtporiginator") {
      roles[i] = ItemRole::Sender;
    } else if (name == "sendto" || name == "copyto" || name == "blindcopyto" || name == "recipients") {
      roles[i] = ItemRole::Recipient;
    } else if (name == "subject") {
      roles[i] = ItemRole::Subject;
    } else if (name == "posteddate" || name == "delivereddate") {
      roles[i] = ItemRole::Date;
    }
  }
  return roles;
}

nsf::ValueKind kind_of(std::uint16_t name_id, std::span<const std::uint8_t> item_kinds) {
  constexpr auto kUnknown = static_cast<std::uint8_t>(nsf::ValueKind::Unknown);
  if (name_id >= item_kinds.size() || item_kinds[name_id] > kUnknown) return nsf::ValueKind::Unknown;
  return static_cast<nsf::ValueKind>(item_kinds[name_id]);
}

// An item's display text: a view of the evidence when the value is printable text, otherwise of
// `buffer`, which receives the formatted text.
std::string_view display_text(const nsf::Item& item, nsf::ValueKind kind, std::string& buffer) {
  if (const auto printable = nsf::printable_text_view(item, kind)) return *printable;
  buffer = nsf::format_item_value(item, kind);
  return buffer;
}

// Calls `visit` with every entry of a sender or recipient item: each text of its text list, or its
// display text as one entry unless that is blank. Entries are views: of the evidence where the
// stored bytes stand for themselves, otherwise of `buffer`, valid until the next entry.
template <class Visit>
void for_each_item_entry(const nsf::Item& item, nsf::ValueKind kind, std::string& buffer, Visit&& visit) {
  if (const auto list = nsf::text_list_entries(item)) {
    for (const nsf::Bytes entry : *list) visit(nsf::decode_lmbcs(entry, buffer));
    return;
  }
  const std::string_view text = display_text(item, kind, buffer);
  if (!shared::trim_unicode_white_space(text).empty()) visit(text);
}

// Reads notes one after another; the item table and the text buffer are reused from note to note.
class NoteReader {
 public:
  NoteReader(const nsf::Database& db, std::span<const std::string> item_names, std::span<const std::uint8_t> item_kinds)
      : db_(db), roles_(item_roles(item_names)), item_kinds_(item_kinds) {}

  // Fills `row` (empty) with the note's correspondence; false when the note names nobody.
  bool read(std::uint64_t index, const nsf::NoteHeader& note, Correspondence& row) {
    row.note_index = index;
    row.rrv = note.note_id;
    bool from_is_address = false;
    nsf::read_item_table(db_, note, table_);
    for (const nsf::Item& item : table_.items) {
      const ItemRole role = item.name_id < roles_.size() ? roles_[item.name_id] : ItemRole::None;
      if (role == ItemRole::None) continue;
      // A placeholder stores no value of its own: whatever bytes it holds name nobody.
      if ((item.flags & nsf::item_flag_placeholder) != 0 && role != ItemRole::Subject && role != ItemRole::Date) {
        continue;
      }
      switch (role) {
        case ItemRole::Sender:
        case ItemRole::Recipient:
          for_each_item_entry(item, kind_of(item.name_id, item_kinds_), buffer_, [&](std::string_view entry) {
            const ContactClass identity = classify_contact(entry);
            if (!identity.names_somebody) return;
            const std::string_view trimmed = shared::trim_unicode_white_space(entry);
            if (role == ItemRole::Recipient) {
              row.to.emplace_back(trimmed);
            } else if (row.from.empty() || (!from_is_address && identity.address)) {
              row.from.assign(trimmed);
              from_is_address = identity.address;
            }
          });
          break;
        case ItemRole::Subject: row.subject.assign(display_text(item, kind_of(item.name_id, item_kinds_), buffer_)); break;
        case ItemRole::Date:
          // The first date that decodes is kept, whereas a later subject replaces an earlier one.
          // A value shorter than eight bytes, or one that does not decode, leaves the place open
          // for the next date item.
          if (!row.date_unix) {
            const nsf::Bytes value = date_item_bytes(item);
            if (value.size() >= 8) {
              if (auto time = nsf::decode_timedate(value.first(8))) row.date_unix = time->unix_seconds;
            }
          }
          break;
        case ItemRole::None: break;
      }
    }
    return !row.from.empty() || !row.to.empty();
  }

 private:
  const nsf::Database& db_;
  std::vector<ItemRole> roles_;
  std::span<const std::uint8_t> item_kinds_;
  nsf::ItemTable table_;
  std::string buffer_;
};

}  // namespace

// Runs on the detached thread and ends with one CommMapDone or CommMapFailed, or with neither when
// the walk is abandoned. Standard exceptions become a failure event, because one that left the
// thread's function would end the whole program.
void run_comm_map_worker(const shared::Sender<CommMapEvent>& sender, std::span<const std::uint8_t> evidence,
                         std::span<const nsf::NoteHeader> notes, const std::atomic<bool>& cancel,
                         std::span<const std::string> item_names, std::span<const std::uint8_t> item_kinds,
                         bool documents_only) {
  try {
    nsf::NsfResult<nsf::Database> db = nsf::open_database(evidence);
    if (!db) {
      sender.send(CommMapFailed{"reopen NSF: " + nsf::debug_text(db.error())});
      return;
    }
    NoteReader reader(*db, item_names, item_kinds);
    CommMapDone done;
    const auto read = [&](std::uint64_t index, const nsf::NoteHeader& note) {
      // The row is filled where it will stay, and taken back when the note names nobody.
      if (!reader.read(index, note, done.rows.emplace_back())) {
        done.rows.pop_back();
        ++done.without;
      }
    };
    const auto progress = [&](std::uint64_t walked, std::uint64_t total) {
      return sender.send(CommMapProgress{walked, total});
    };
    if (walk_note_list(notes, cancel, documents_only, done.walked, read, progress) == WalkEnd::Abandoned) return;
    sender.send(std::move(done));
  } catch (const std::exception& e) {
    sender.send(CommMapFailed{std::string("correspondence walk: ") + e.what()});
  }
}

std::string comm_map_cache_key(bool documents_only) { return documents_only ? "docs=1" : "docs=0"; }

shared::Json comm_map_records(std::span<const Correspondence> rows) {
  shared::Json records = shared::Json::array();
  for (const Correspondence& row : rows) {
    shared::Json record;
    record["note_index"] = row.note_index;
    record["rrv"] = row.rrv;
    record["from"] = row.from;
    record["to"] = row.to;
    record["subject"] = row.subject;
    // A missing date is written as null, since zero is a valid Unix time.
    record["date_unix"] = row.date_unix ? shared::Json(*row.date_unix) : shared::Json(nullptr);
    records.push_back(std::move(record));
  }
  return records;
}

namespace {

// One row; keys in any order, unknown keys ignored, date_unix may be missing or null.
bool read_row(const shared::Json& record, Correspondence& row) {
  if (!record.is_object()) return false;
  // Each of the five required keys sets a bit of its own: 1 + 2 + 4 + 8 + 16 = 31. A record
  // without a subject reaches only 15 and is refused; date_unix has no bit and so may be left out.
  // On failure `row` may be half filled, and the caller drops it.
  unsigned seen = 0;
  for (const auto& [key, value] : record.items()) {
    if (key == "note_index") {
      if (!read_unsigned(value, row.note_index)) return false;
      seen |= 1;
    } else if (key == "rrv") {
      std::uint64_t rrv = 0;
      if (!read_unsigned(value, rrv) || rrv > std::numeric_limits<std::uint32_t>::max()) return false;
      row.rrv = static_cast<std::uint32_t>(rrv);
      seen |= 2;
    } else if (key == "from") {
      if (!value.is_string()) return false;
      row.from = value.get<std::string>();
      seen |= 4;
    } else if (key == "to") {
      if (!value.is_array()) return false;
      for (const shared::Json& entry : value) {
        if (!entry.is_string()) return false;
        row.to.push_back(entry.get<std::string>());
      }
      seen |= 8;
    } else if (key == "subject") {
      if (!value.is_string()) return false;
      row.subject = value.get<std::string>();
      seen |= 16;
    } else if (key == "date_unix") {
      if (!value.is_null()) {
        std::int64_t date = 0;
        if (!read_signed(value, date)) return false;
        row.date_unix = date;
      }
    }
  }
  return seen == 31;
}

}  // namespace

base::Result<CommMapPayload> read_comm_map_payload(const shared::Json& payload, std::uint64_t note_count) {
  if (!payload.is_array() || payload.size() != 2 || !payload[0].is_array()) {
    return base::fail("comm-map payload is not [rows, without]");
  }
  CommMapPayload out;
  if (!read_unsigned(payload[1], out.without)) return base::fail("comm-map payload: without is not a count");
  for (const shared::Json& record : payload[0]) {
    Correspondence row;
    if (!read_row(record, row)) return base::fail("comm-map payload: a row lacks a key or holds a wrong value");
    if (row.note_index >= note_count) return base::fail("comm-map payload: a row lies outside the note list");
    // Indices must rise strictly: 3, 7, 9 passes, 3, 7, 7 does not. This also rules out two rows
    // for one note. One such row refuses the whole payload, so a cache entry is used in full or
    // not at all.
    if (!out.rows.empty() && row.note_index <= out.rows.back().note_index) {
      return base::fail("comm-map payload: rows out of walk order");
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

// ---- The contact graph ----

std::optional<std::size_t> find_or_add_contact(std::vector<ContactNode>& nodes,
                                               std::unordered_map<std::string, std::size_t>& index_of_key,
                                               std::string_view entry) {
  std::string key = make_contact_key(entry);
  if (key.empty()) return std::nullopt;
  // The map stores the index the new node is about to get, so the node has to be appended before
  // the next lookup, and `nodes` must not be reordered while the map is in use. `key` is copied
  // into the map, which leaves it free to move into the node.
  const auto [it, added] = index_of_key.try_emplace(key, nodes.size());
  if (added) {
    ContactNode node;
    node.key = std::move(key);
    node.display_name = abbreviate_notes_name(entry);
    nodes.push_back(std::move(node));
  }
  return it->second;
}

namespace {

struct PairHash {
  std::size_t operator()(const std::pair<std::size_t, std::size_t>& p) const {
    return std::hash<std::size_t>()(p.first) * 0x9E3779B97F4A7C15ull ^ std::hash<std::size_t>()(p.second);
  }
};

// Force-directed placement in the unit square, in 32-bit floats; node 0 is pinned at the centre.
void lay_out(std::vector<ContactNode>& nodes, std::span<const ContactEdge> edges) {
  const std::size_t n = nodes.size();
  if (n == 0) return;
  if (n == 1) {
    nodes[0].position = {0.5f, 0.5f};
    return;
  }
  constexpr float kFullTurn = 6.2831855f;
  std::vector<std::array<float, 2>> pos(n), force(n);
  // The nodes start on a circle of radius 0.35 in list order, with nothing random, so the same
  // graph gets the same layout. Node 0 starts at angle 0, at (0.85, 0.5), and is put at the centre
  // only once the first pass has gathered its forces.
  for (std::size_t i = 0; i < n; ++i) {
    const float a = (static_cast<float>(i) * kFullTurn) / static_cast<float>(n);
    pos[i] = {0.5f + 0.35f * std::cos(a), 0.5f + 0.35f * std::sin(a)};
  }
  for (int pass = 0; pass < 250; ++pass) {
    for (auto& f : force) f = {0.0f, 0.0f};
    for (std::size_t k = 0; k < n; ++k) {
      for (std::size_t l = k + 1; l < n; ++l) {
        const float dx = pos[k][0] - pos[l][0];
        const float dy = pos[k][1] - pos[l][1];
        // Nodes repel by 0.1 over the squared distance. The floor of 0.0001 keeps the division
        // finite; two nodes at the same spot have dx = dy = 0 and do not push each other at all.
        const float s = std::max(dx * dx + dy * dy, 0.0001f);
        const float root = std::sqrt(s);
        const float strength = 0.1f / s;
        const float jx = strength * (dx / root);
        const float jy = strength * (dy / root);
        force[k][0] += jx;
        force[k][1] += jy;
        force[l][0] -= jx;
        force[l][1] -= jy;
      }
    }
    for (const ContactEdge& edge : edges) {
      const std::size_t a = edge.first, b = edge.second;
      // An edge pulls with 0.35 times its length, whatever its count. At a distance of 0.4 that is
      // 0.14, while the repulsion is 0.1 / 0.16 = 0.625, so two linked nodes still push apart
      // there.
      const float dx = pos[a][0] - pos[b][0];
      const float dy = pos[a][1] - pos[b][1];
      const float length = std::max(std::sqrt(dx * dx + dy * dy), 0.01f);
      const float pull = length * 0.35f;
      const float mx = pull * (dx / length);
      const float my = pull * (dy / length);
      force[a][0] -= mx;
      force[a][1] -= my;
      force[b][0] += mx;
      force[b][1] += my;
    }
    // The loop below starts at 1, so the forces on node 0 go unused, while its push and pull on
    // the others still count. The clamp keeps a margin of 0.05 at each side of the square.
    pos[0] = {0.5f, 0.5f};
    for (std::size_t i = 1; i < n; ++i) {
      for (int c = 0; c < 2; ++c) {
        pos[i][c] = std::clamp(pos[i][c] + (force[i][c] * 0.92f) * 0.01f, 0.05f, 0.95f);
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) nodes[i].position = pos[i];
}

}  // namespace

ContactGraph build_contact_graph(std::span<const Correspondence> rows) {
  ContactGraph graph;
  std::vector<ContactNode> nodes;
  std::unordered_map<std::string, std::size_t> index_of_key;
  struct Pair {
    std::size_t first, second;
    std::uint64_t count;
  };
  std::vector<Pair> pairs;  // in the order first counted
  std::unordered_map<std::pair<std::size_t, std::size_t>, std::size_t, PairHash> pair_of;

  for (std::size_t n = 0; n < rows.size(); ++n) {
    const Correspondence& row = rows[n];
    // Contacts are handled by index, not by reference, because find_or_add_contact may grow
    // `nodes` and move its elements.
    const std::optional<std::size_t> sender =
        row.from.empty() ? std::nullopt : find_or_add_contact(nodes, index_of_key, row.from);
    if (sender) {
      nodes[*sender].sent += 1;
      nodes[*sender].note_rows.push_back(n);
    }
    bool any_recipient = false;
    for (const std::string& entry : row.to) {
      const std::optional<std::size_t> recipient = find_or_add_contact(nodes, index_of_key, entry);
      if (!recipient) continue;
      any_recipient = true;
      nodes[*recipient].received += 1;
      nodes[*recipient].note_rows.push_back(n);
      // Mail to oneself counts as sent and received but makes no edge. The smaller index goes
      // first, so 4 to 2 and 2 to 4 both count on the pair (2, 4).
      if (sender && *recipient != *sender) {
        const std::pair<std::size_t, std::size_t> key{std::min(*sender, *recipient), std::max(*sender, *recipient)};
        const auto [it, added] = pair_of.try_emplace(key, pairs.size());
        if (added) pairs.push_back({key.first, key.second, 0});
        pairs[it->second].count += 1;
      }
    }
    if (sender || any_recipient) graph.notes_with_correspondence += 1;
  }
  graph.total_participants = nodes.size();

  std::vector<std::size_t> order(nodes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Busiest first; keys are unique, so ties have one fixed order. With volumes 2, 9 and 5 the
  // order is 1, 2, 0, and under a cap of two new_index would be dropped, 0, 1: a pair (1, 2) turns
  // into the edge (0, 1), and a pair (0, 1) is left out.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const std::uint64_t va = nodes[a].sent + nodes[a].received, vb = nodes[b].sent + nodes[b].received;
    if (va != vb) return va > vb;
    return nodes[a].key < nodes[b].key;
  });
  const std::size_t kept = std::min(order.size(), kContactNodeCap);
  constexpr std::size_t kDropped = static_cast<std::size_t>(-1);
  std::vector<std::size_t> new_index(nodes.size(), kDropped);
  graph.nodes.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    new_index[order[i]] = i;
    graph.nodes.push_back(std::move(nodes[order[i]]));
  }
  for (const Pair& pair : pairs) {
    if (new_index[pair.first] == kDropped || new_index[pair.second] == kDropped) continue;
    graph.edges.push_back({new_index[pair.first], new_index[pair.second], pair.count});
  }
  std::stable_sort(graph.edges.begin(), graph.edges.end(),
                   [](const ContactEdge& a, const ContactEdge& b) { return a.count > b.count; });
  // Both maxima are read from the front, so they depend on the two sorts above; with no nodes or
  // edges they keep their defaults.
  if (!graph.nodes.empty()) graph.max_volume = graph.nodes[0].sent + graph.nodes[0].received;
  if (!graph.edges.empty()) graph.max_edge_count = graph.edges[0].count;
  // Comes last, as it needs the final indices in the edges and places node 0, now the busiest
  // contact, at the centre.
  lay_out(graph.nodes, graph.edges);
  return graph;
}

// Newest first, undated rows at the end, equal dates in the order of `note_rows`: dates 5, none, 9
// come out as 9, 5, none. Indices beyond `rows` are skipped. The result refers into `rows`, so it
// holds only while those stay in place.
std::vector<std::reference_wrapper<const Correspondence>> sort_rows_by_optional_date(
    std::span<const Correspondence> rows, std::span<const std::uint64_t> note_rows) {
  std::vector<std::reference_wrapper<const Correspondence>> lines;
  for (const std::uint64_t k : note_rows) {
    if (k < rows.size()) lines.emplace_back(rows[k]);
  }
  std::stable_sort(lines.begin(), lines.end(), [](const Correspondence& a, const Correspondence& b) {
    if (a.date_unix.has_value() != b.date_unix.has_value()) return a.date_unix.has_value();
    return a.date_unix && *a.date_unix > *b.date_unix;
  });
  return lines;
}

}  // namespace correspondence

// ---- The panel's state ----

namespace correspondence {

namespace {

// Nothing shown: the state waits for the result of the checkbox's setting.
void clear_comm_map_result(CommMapState& state, const WalkSource& source) {
  state.error.reset();
  state.graph.reset();
  state.rows.clear();
  state.selected.reset();
  state.notes_done = 0;
  state.notes_total = source.notes->size();
  state.notes_without_correspondents = 0;
  // Marks the setting as taken up, which keeps start_comm_map_if_needed from starting again for
  // it, even after a failed walk.
  state.shown_docs_only = state.docs_only;
  state.cache_captured_utc.reset();
}

}  // namespace

WalkStart start_comm_map_if_needed(CommMapState& state, const WalkSource& source) {
  // While a receiver is set, a changed checkbox has to wait. Without a file the function leaves
  // before the state is cleared, so shown_docs_only still differs and the next call tries again.
  if (state.receiver || state.shown_docs_only == state.docs_only) return WalkStart::NotNeeded;
  if (!source.evidence) {
    state.error = "No file loaded.";
    return WalkStart::NoFile;
  }
  clear_comm_map_result(state, source);

  std::optional<CommMapPayload> cached;
  const auto envelope = read_usable_cache_entry(
      state.evidence_sha256, "commmap", comm_map_cache_key(state.docs_only), [&](const shared::Envelope& e) {
        // The entry counts as usable only if its payload also reads as rows that fit this note
        // list; the parsed rows are kept on the side so that they need not be read twice.
        auto payload = read_comm_map_payload(e.payload, source.notes->size());
        if (payload.ok()) cached = std::move(*payload);
        return payload.ok();
      });
  if (envelope && cached) {
    state.rows = std::move(cached->rows);
    state.notes_without_correspondents = cached->without;
    state.notes_done = source.notes->size();
    state.graph = build_contact_graph(state.rows);
    state.cache_captured_utc = envelope->captured_utc;
    return WalkStart::CacheLoaded;
  }

  start_comm_map_walk(state, source);
  return WalkStart::WalkStarted;
}

void start_comm_map_walk(CommMapState& state, const WalkSource& source) {
  clear_comm_map_result(state, source);
  auto [job, ends] = shared::make_worker_job<CommMapEvent>();
  // The thread gets its own copy of `source` and of the checkbox's setting, so a later click does
  // not change the running walk. If the thread does not start, no receiver is set and the error is
  // all there is to show.
  if (auto started = platform::start_detached_thread([ends = std::move(ends), source, documents_only = state.docs_only] {
        run_comm_map_worker(ends.sender, source.evidence_bytes(), *source.notes, *ends.cancel, *source.item_names,
                            *source.item_kinds, documents_only);
      });
      !started.ok()) {
    state.error = "could not start the correspondence walk: " + started.error();
    return;
  }
  state.receiver.emplace(std::move(job));
}

// Starts nothing itself: an empty shown_docs_only differs from either setting, so the next
// start_comm_map_if_needed without a receiver clears the state and looks for a result again.
void rescan_comm_map(CommMapState& state) {
  if (state.evidence_sha256) shared::discard_scan_cache(*state.evidence_sha256);
  state.shown_docs_only.reset();
  state.cache_captured_utc.reset();
}

// Returns true when the event was the last of its walk, false for progress. A failure sets only
// the error and leaves rows and graph as they are.
bool apply_comm_map_event(CommMapState& state, CommMapEvent event) {
  if (auto* progress = std::get_if<CommMapProgress>(&event)) {
    state.notes_done = progress->walked;
    state.notes_total = progress->total;
    return false;
  }
  if (auto* failed = std::get_if<CommMapFailed>(&event)) {
    state.error = std::move(failed->text);
    return true;
  }
  auto& done = std::get<CommMapDone>(event);
  state.cache_captured_utc.reset();
  state.rows = std::move(done.rows);
  state.notes_without_correspondents = done.without;
  state.notes_done = done.walked;
  state.graph = build_contact_graph(state.rows);
  state.selected.reset();
  return true;
}

bool comm_map_walk_complete(const CommMapState& state) {
  return !state.error && state.notes_done == state.notes_total;
}

std::string comm_map_custody_detail(const CommMapState& state) {
  if (state.error) return "failed: " + *state.error;
  // Participants are counted before the node cap, so the figure can exceed the nodes in the graph.
  // A walk that ended at 40 of 100 notes adds " - stopped after 40 of 100 notes", which marks the
  // result as partial.
  std::string detail = std::to_string(state.rows.size()) + " correspondence records, " +
                       std::to_string(state.graph ? state.graph->total_participants : 0) + " participants";
  if (state.notes_done < state.notes_total) {
    detail += " - stopped after " + std::to_string(state.notes_done) + " of " + std::to_string(state.notes_total) +
              " notes";
  }
  return detail;
}

}  // namespace correspondence
