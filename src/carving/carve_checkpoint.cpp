#include "carving/carve_checkpoint.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <limits>

#include "shared/file_io.hpp"
#include "shared/format.hpp"
#include "shared/json_file.hpp"
#include "shared/scan_cache.hpp"
#include "shared/utc_time.hpp"

namespace carving {
namespace {

using shared::Json;

// A checkpoint holds at most 50,000 rows of a few hundred bytes; anything far larger is not ours.
constexpr std::size_t kMaxCheckpointBytes = std::size_t{256} << 20;

std::optional<std::filesystem::path> checkpoint_path(std::string_view evidence_sha256) {
  return shared::make_scan_cache_path(evidence_sha256, kCheckpointKind, "");
}

// A JSON string as the JSON library writes it. Texts of printable ASCII without quote or backslash
// (hex digits, times, check texts: every row but a hostile one) are written as they stand.
void append_json_string(std::string& out, std::string_view text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\';
  });
  if (!plain) {
    out += shared::dump_json_compact(Json(std::string(text)));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

template <class Integer>
void append_number(std::string& out, Integer value) {
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  out.append(digits.data(), end);
}

template <class First, class Second>
void append_pair(std::string& out, const std::optional<std::pair<First, Second>>& pair) {
  if (!pair) {
    out += "null";
    return;
  }
  out += '[';
  append_number(out, pair->first);
  out += ',';
  append_number(out, pair->second);
  out += ']';
}

}  // namespace

void append_carved_row(std::string& out, const CarvedRow& row) {
  out += "{\"file_offset\":";
  append_number(out, row.file_offset);
  out += ",\"modified_unix\":";
  append_pair(out, row.modified_unix);
  out += ",\"non_summary\":";
  append_pair(out, row.non_summary);
  out += ",\"rrv_identifier\":";
  append_number(out, row.rrv_identifier);
  out += ",\"unid\":";
  append_json_string(out, row.unid);
  out += ",\"note_class\":";
  append_number(out, row.note_class);
  out += ",\"size\":";
  append_number(out, row.size);
  out += ",\"items\":";
  append_number(out, row.items);
  out += ",\"modified\":";
  if (row.modified) {
    append_json_string(out, *row.modified);
  } else {
    out += "null";
  }
  out += ",\"evidence\":[";
  bool first = true;
  for (std::size_t i = 0; i < nsf::candidate_check_count; ++i) {
    const auto check = static_cast<nsf::CandidateCheck>(i);
    if (!row.evidence.has(check)) continue;
    if (!first) out += ',';
    first = false;
    append_json_string(out, nsf::candidate_check_text(check));
  }
  out += "]}";
}

namespace {

// The file text before the rows and after them.
std::string checkpoint_head(std::string_view source_path, std::string_view captured_utc,
                            const CheckpointCounters& counters) {
  std::string out;
  out.reserve(512);
  out += "{\"format_version\":1,\"source_path\":";
  append_json_string(out, source_path);
  out += ",\"captured_utc\":";
  append_json_string(out, captured_utc);
  out += ",\"payload\":{\"file_len\":";
  append_number(out, counters.file_len);
  out += ",\"next_offset\":";
  append_number(out, counters.next_offset);
  out += ",\"sessions\":";
  append_number(out, counters.sessions);
  out += ",\"signature_positions\":";
  append_number(out, counters.signature_positions);
  out += ",\"already_enumerated\":";
  append_number(out, counters.already_enumerated);
  out += ",\"carved_count\":";
  append_number(out, counters.carved_count);
  out += ",\"hit_result_cap\":";
  out += counters.hit_result_cap ? "true" : "false";
  out += ",\"carved\":[";
  return out;
}
constexpr std::string_view kCheckpointTail = "]}}";
// The pieces rows are appended to, and the room a row needs at most (an ordinary one is about 400
// bytes; a longer one merely makes its piece grow).
constexpr std::size_t kRowPieceBytes = std::size_t{1} << 20;
constexpr std::size_t kRowPieceSlack = 1024;

// Readers of one typed member; each fails (none) on a missing member, another type or a number
// outside the width.
template <class T>
std::optional<T> unsigned_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
  const auto value = found->get<std::uint64_t>();
  if (value > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(value);
}

template <class T>
std::optional<T> unsigned_value(const Json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  const auto v = value.get<std::uint64_t>();
  if (v > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(v);
}

template <class T>
std::optional<T> signed_value(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(v);
  }
  const auto v = value.get<std::int64_t>();
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(v);
}

// A member that may be missing or null (absent), or must hold a value the reader accepts.
// The outer optional is the failure; the inner one the absence.
template <class Read>
auto optional_member(const Json& object, const char* key, Read read)
    -> std::optional<std::optional<typename decltype(read(object))::value_type>> {
  using Value = typename decltype(read(object))::value_type;
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<Value>();
  auto value = read(*found);
  if (!value) return std::nullopt;
  return std::optional<Value>(std::move(*value));
}

// One stored row; `checks_known` is cleared when a check text is not one of the eight or the texts
// are not in check order.
std::optional<CarvedRow> read_row(const Json& object, bool& checks_known) {
  if (!object.is_object()) return std::nullopt;
  CarvedRow row;
  const auto offset = unsigned_member<std::uint64_t>(object, "file_offset");
  const auto rrv = unsigned_member<std::uint32_t>(object, "rrv_identifier");
  const auto note_class = unsigned_member<std::uint16_t>(object, "note_class");
  const auto size = unsigned_member<std::uint32_t>(object, "size");
  const auto items = unsigned_member<std::uint16_t>(object, "items");
  if (!offset || !rrv || !note_class || !size || !items) return std::nullopt;
  row.file_offset = *offset;
  row.rrv_identifier = *rrv;
  row.note_class = *note_class;
  row.size = *size;
  row.items = *items;

  const auto unid = object.find("unid");
  if (unid == object.end() || !unid->is_string()) return std::nullopt;
  row.unid = unid->get<std::string>();

  const auto modified_unix = optional_member(object, "modified_unix", [](const Json& v) {
    std::optional<std::pair<std::int64_t, std::int16_t>> out;
    if (!v.is_array() || v.size() != 2) return out;
    const auto seconds = signed_value<std::int64_t>(v[0]);
    const auto zone = signed_value<std::int16_t>(v[1]);
    if (seconds && zone) out.emplace(*seconds, *zone);
    return out;
  });
  const auto non_summary = optional_member(object, "non_summary", [](const Json& v) {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> out;
    if (!v.is_array() || v.size() != 2) return out;
    const auto position = unsigned_value<std::uint32_t>(v[0]);
    const auto length = unsigned_value<std::uint32_t>(v[1]);
    if (position && length) out.emplace(*position, *length);
    return out;
  });
  const auto modified = optional_member(object, "modified", [](const Json& v) {
    std::optional<std::string> out;
    if (v.is_string()) out = v.get<std::string>();
    return out;
  });
  if (!modified_unix || !non_summary || !modified) return std::nullopt;
  row.modified_unix = *modified_unix;
  row.non_summary = *non_summary;
  row.modified = *modified;

  const auto evidence = object.find("evidence");
  if (evidence == object.end() || !evidence->is_array()) return std::nullopt;
  int last = -1;
  for (const Json& text : *evidence) {
    if (!text.is_string()) return std::nullopt;
    const auto check = nsf::candidate_check_from_text(text.get<std::string>());
    if (!check || static_cast<int>(*check) <= last) {
      checks_known = false;
      continue;
    }
    last = static_cast<int>(*check);
    row.evidence.add(*check);
  }
  return row;
}

std::optional<LoadedCheckpoint> read_payload(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  LoadedCheckpoint loaded;
  Checkpoint& c = loaded.checkpoint;
  const auto file_len = unsigned_member<std::uint64_t>(payload, "file_len");
  const auto next_offset = unsigned_member<std::uint64_t>(payload, "next_offset");
  const auto sessions = unsigned_member<std::uint32_t>(payload, "sessions");
  const auto positions = unsigned_member<std::uint64_t>(payload, "signature_positions");
  const auto enumerated = unsigned_member<std::uint64_t>(payload, "already_enumerated");
  const auto carved_count = unsigned_member<std::uint64_t>(payload, "carved_count");
  const auto cap = payload.find("hit_result_cap");
  const auto carved = payload.find("carved");
  if (!file_len || !next_offset || !sessions || !positions || !enumerated || !carved_count) return std::nullopt;
  if (cap == payload.end() || !cap->is_boolean() || carved == payload.end() || !carved->is_array()) return std::nullopt;
  c.file_len = *file_len;
  c.next_offset = *next_offset;
  c.sessions = *sessions;
  c.signature_positions = *positions;
  c.already_enumerated = *enumerated;
  c.carved_count = *carved_count;
  c.hit_result_cap = cap->get<bool>();
  c.carved.reserve(std::min<std::size_t>(carved->size(), kMaxCarvedRows + 1));
  for (const Json& object : *carved) {
    auto row = read_row(object, loaded.checks_known);
    if (!row) return std::nullopt;
    c.carved.push_back(std::move(*row));
  }
  return loaded;
}

void delete_file(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// A temporary name no other writer of this process or another uses.
std::filesystem::path unique_temporary(const std::filesystem::path& target) {
  static std::atomic<std::uint64_t> next{0};
  std::filesystem::path temporary = target;
  temporary.replace_extension();
  temporary += "." + std::to_string(::getpid()) + "-" + std::to_string(next.fetch_add(1)) + ".json.tmp";
  return temporary;
}

void write_pieces(const std::optional<std::filesystem::path>& target, const std::filesystem::path& temporary,
                  std::span<const std::string_view> pieces) {
  if (!target) return;
  // A checkpoint is a cache: it is not forced to disk, and a file a crash damaged is refused on load.
  if (!shared::replace_file_atomically(*target, pieces, temporary, false).ok()) delete_file(temporary);
}

}  // namespace

std::string serialise_carved_row(const CarvedRow& row) {
  std::string out;
  out.reserve(400);
  append_carved_row(out, row);
  return out;
}

std::string serialise_checkpoint(std::string_view source_path, std::string_view captured_utc,
                                 const CheckpointCounters& counters, std::string_view joined_rows) {
  std::string out = checkpoint_head(source_path, captured_utc, counters);
  out += joined_rows;
  out += kCheckpointTail;
  return out;
}

void save_carve_checkpoint(std::string_view evidence_sha256, std::string_view source_path,
                           const CheckpointCounters& counters, std::span<const CarvedRow> rows) {
  const auto target = checkpoint_path(evidence_sha256);
  if (!target) return;  // "cannot derive a cache path": shown nowhere
  std::string joined;
  for (const CarvedRow& row : rows) {
    if (!joined.empty()) joined += ',';
    append_carved_row(joined, row);
  }
  const std::string captured = shared::format_rfc3339_utc(std::chrono::system_clock::now());
  const std::string head = checkpoint_head(source_path, captured, counters);
  const std::array<std::string_view, 3> pieces{head, joined, kCheckpointTail};
  write_pieces(target, unique_temporary(*target), pieces);
}

std::optional<LoadedCheckpoint> load_carve_checkpoint(std::string_view evidence_sha256, std::uint64_t evidence_len) {
  const auto path = checkpoint_path(evidence_sha256);
  if (!path) return std::nullopt;
  const auto text = shared::read_whole_file(*path, kMaxCheckpointBytes);
  if (!text.ok()) {
    // Too large to be ours is not the same as unreadable: such a file is not a checkpoint.
    std::error_code ec;
    if (std::filesystem::is_regular_file(*path, ec) &&
        std::filesystem::file_size(*path, ec) > kMaxCheckpointBytes && !ec) {
      delete_file(*path);
    }
    return std::nullopt;
  }
  auto loaded = parse_carve_checkpoint(*text);
  if (!loaded || loaded->checkpoint.file_len != evidence_len || loaded->checkpoint.next_offset > evidence_len) {
    delete_file(*path);
    return std::nullopt;
  }
  return loaded;
}

std::optional<LoadedCheckpoint> parse_carve_checkpoint(std::string_view text) {
  const auto envelope = shared::parse_envelope(text);
  if (!envelope.ok()) return std::nullopt;
  auto loaded = read_payload(envelope->payload);
  if (loaded) loaded->captured_utc = envelope->captured_utc;
  return loaded;
}

void remove_carve_checkpoint(std::string_view evidence_sha256) {
  if (!shared::is_sha256_hex(evidence_sha256)) return;
  if (const auto path = checkpoint_path(evidence_sha256)) delete_file(*path);
}

bool checkpoint_resumable(const LoadedCheckpoint& loaded, std::span<const std::uint8_t> evidence,
                          const nsf::CandidateLayout& layout) {
  const Checkpoint& c = loaded.checkpoint;
  if (!loaded.checks_known || c.carved.size() > kMaxCarvedRows || c.carved_count < c.carved.size()) return false;
  if (c.signature_positions < c.already_enumerated || c.signature_positions - c.already_enumerated < c.carved_count) {
    return false;
  }
  std::optional<std::uint64_t> previous;
  for (const CarvedRow& row : c.carved) {
    if (row.file_offset >= c.next_offset || (previous && row.file_offset <= *previous)) return false;
    previous = row.file_offset;
    const auto candidate = nsf::validate_note_candidate(evidence, row.file_offset, layout);
    if (!candidate || build_carved_row(row.file_offset, *candidate) != row) return false;
  }
  return true;
}

CheckpointWriter::CheckpointWriter(std::string evidence_sha256, std::string source_path)
    : evidence_sha256_(std::move(evidence_sha256)),
      source_path_(std::move(source_path)),
      target_(checkpoint_path(evidence_sha256_)) {
  if (target_) temporary_ = unique_temporary(*target_);
  thread_ = std::thread([this] { write_loop(); });
}

CheckpointWriter::~CheckpointWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void CheckpointWriter::append_row(const CarvedRow& row) {
  start_row(kRowPieceSlack);
  append_carved_row(new_rows_, row);
}

void CheckpointWriter::append_serialised_row(std::string_view text) {
  start_row(text.size() + 1);
  new_rows_ += text;
}

void CheckpointWriter::start_row(std::size_t room) {
  // Rows go into pieces of a fixed capacity, so that their text is never moved as it grows.
  if (new_rows_.capacity() - new_rows_.size() < room) seal_new_rows();
  if (any_row_) new_rows_ += ',';
  any_row_ = true;
}

void CheckpointWriter::seal_new_rows() {
  if (!new_rows_.empty()) sealed_rows_.push_back(std::make_shared<const std::string>(std::move(new_rows_)));
  new_rows_ = std::string();
  new_rows_.reserve(kRowPieceBytes);
}

void CheckpointWriter::save(const CheckpointCounters& counters) {
  if (!target_) return;
  // The rows since the last save become one more immutable piece, shared with the writer.
  if (!new_rows_.empty()) seal_new_rows();
  Snapshot snapshot{checkpoint_head(source_path_, shared::format_rfc3339_utc(std::chrono::system_clock::now()), counters),
                    sealed_rows_};
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(snapshot);  // a save not yet started is overtaken by the newer one
  }
  changed_.notify_all();
}

void CheckpointWriter::flush() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !pending_ && !writing_; });
}

void CheckpointWriter::remove() {
  {
    // A save not yet started would only be deleted again.
    std::unique_lock lock(mutex_);
    pending_.reset();
    changed_.wait(lock, [this] { return !writing_; });
  }
  remove_carve_checkpoint(evidence_sha256_);
}

void CheckpointWriter::write_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return pending_.has_value() || stopping_; });
    if (!pending_) return;
    Snapshot snapshot = std::move(*pending_);
    pending_.reset();
    writing_ = true;
    lock.unlock();
    std::vector<std::string_view> pieces;
    pieces.reserve(snapshot.rows.size() + 2);
    pieces.emplace_back(snapshot.head);
    for (const auto& rows : snapshot.rows) pieces.emplace_back(*rows);
    pieces.emplace_back(kCheckpointTail);
    write_pieces(target_, temporary_, pieces);
    snapshot = {};  // the last holder of a piece frees it here, off the scan's thread
    lock.lock();
    writing_ = false;
    changed_.notify_all();
  }
}

}  // namespace carving
