/*
 * Searches an NSF database for a query on a worker thread, and keeps the panel state that shows,
 * filters, sorts and exports the hits. start_search compiles the query, hands a SearchJob to a
 * detached thread and keeps the other end of its channel in state.job. The worker walks the notes,
 * then the record and carved spans, sending hit batches and progress, then a summary or a failure.
 * apply_search_event folds those messages into SearchPanelState. There, listed holds indices into
 * hits, so refresh_listed has to run after a change to hits and before listed is read.
 */
#include "search/search.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>
#include <iterator>
#include <set>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/ascii.hpp"
#include "nsf/body.hpp"
#include "nsf/debug.hpp"
#include "nsf/item.hpp"
#include "platform/thread_start.hpp"
#include "shared/file_io.hpp"
#include "shared/format.hpp"
#include "shared/json_file.hpp"
#include "shared/text.hpp"
#include "shared/utc_time.hpp"
#include "shared/zip/reader.hpp"

namespace search {

namespace {

// The extension of a member name: after the last dot of the last path component (components
// separated by / or \), ASCII-lowered. A component without a dot, or whose only dot is its first
// character, has none.
struct Extension {
  bool present = false;
  std::string text;
};

// "docs/Report.TXT" gives "txt", while "docs/" and ".profile" give no extension. "notes." has one
// that is present but empty, which is_text_name treats differently from none at all.
Extension member_extension(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  const std::string_view component = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return Extension{true, base::ascii_lower(component.substr(dot + 1))};
}

// A name without an extension passes here, so the content test in looks_like_text alone decides
// about it. An extension outside the list rejects the member whatever it contains.
bool is_text_name(const Extension& ext) {
  static constexpr std::array<std::string_view, 20> text_extensions = {
      "md", "txt", "csv", "tsv", "log", "xml", "htm", "eml", "ini", "cfg",
      "yml", "sql", "srt", "vtt", "rtf", "json", "html", "rels", "conf", "yaml"};
  if (!ext.present) return true;
  return std::find(text_extensions.begin(), text_extensions.end(), ext.text) != text_extensions.end();
}

// These four extensions are also in the list of is_text_name. A new one added only here would have
// no effect, because the member would be dropped before its tags are stripped.
bool is_markup(const Extension& ext) {
  return ext.present && (ext.text == "html" || ext.text == "htm" || ext.text == "xml" || ext.text == "rels");
}

// Fewer than one control character in twenty (tab, line feed and carriage return excepted).
bool looks_like_text(std::string_view utf8) {
  // Both counts are in decoded characters, not bytes, so multi-byte text is not diluted or
  // inflated.
  std::uint64_t chars = 0, controls = 0;
  for (std::size_t pos = 0; pos < utf8.size(); ++chars) {
    const char32_t c = shared::next_scalar(utf8, pos);
    if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || (c >= 0x7F && c <= 0x9F)) ++controls;
  }
  // Multiplying avoids a fractional ratio: one control in 20 characters gives 20 < 20 and fails,
  // one in 21 passes. The minimum of 1 makes empty text pass, as 0 < 1.
  return 20 * controls < std::max<std::uint64_t>(chars, 1);
}

// Tags dropped, each closing '>' (and a stray one) written as one blank.
std::string strip_markup(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  // Nesting is counted so that a '<' inside a tag does not end it early: "a<b<c>d>e" becomes "a
  // e". The blank keeps words on either side of a tag from running together.
  std::uint64_t depth = 0;
  for (const char c : utf8) {
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      if (depth > 1) {
        --depth;
      } else {
        out += ' ';
        // Resetting to 0 covers both the end of an outermost tag and a '>' met outside a tag,
        // where depth is already 0 and must not wrap below it.
        depth = 0;
      }
    } else if (depth == 0) {
      out += c;  // '<' and '>' are ASCII, so multi-byte characters pass through whole
    }
  }
  return out;
}

// A cheap look at the first bytes, so that an ordinary attachment is left out of the coverage
// counts instead of being reported as an archive that could not be opened.
bool looks_like_zip(std::span<const std::byte> bytes) {
  if (bytes.size() < 5) return false;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  return b(0) == 'P' && b(1) == 'K' && (b(2) == 3 || b(2) == 5 || b(2) == 7);
}

}  // namespace

// The counts in coverage add up over all calls of one search, so nothing here resets them. A
// member that cannot be searched is counted under a reason and skipped, and the members after it
// are still tried.
std::vector<ArchiveMemberText> read_archive_member_texts(std::span<const std::byte> attachment,
                                                         ArchiveCoverage& coverage) {
  std::vector<ArchiveMemberText> texts;
  if (!looks_like_zip(attachment)) return texts;
  auto archive = shared::zip::Archive::open(shared::zip::memory_source(attachment));
  if (!archive.ok()) {
    ++coverage.archives_unopened;
    return texts;
  }
  ++coverage.archives_opened;
  const auto& entries = archive->entries();
  // Counts entries past the member cap too. They are never visited, so they show up later only as
  // a gap between members present and members searched.
  coverage.members_present += entries.size();
  if (entries.size() > max_archive_entries) ++coverage.archives_over_member_cap;
  const std::size_t limit = std::min(entries.size(), max_archive_entries);
  // Each archive gets a fresh budget, shared by its members and charged with the bytes really
  // read, not with the sizes the entries state.
  std::uint64_t budget = archive_read_budget;

  for (std::size_t i = 0; i < limit; ++i) {
    const shared::zip::Entry& entry = entries[i];
    // Tested before opening, so that an encrypted member is reported as encrypted and not as
    // unreadable.
    if (entry.encrypted()) {
      ++coverage.members_encrypted;
      continue;
    }
    // Opening checks the local header, the data's place and the method before anything is read.
    if (!archive->open_member(i, max_member_read).ok()) {
      ++coverage.members_unreadable;
      continue;
    }
    if (entry.is_directory()) {
      // A directory holds nothing to search, so it leaves the total; otherwise the coverage text
      // would report it as an unsearched member. The test keeps the unsigned count from wrapping.
      if (coverage.members_present > 0) --coverage.members_present;
      continue;
    }
    if (budget == 0) {
      // Counts this member and those left up to the cap in one step: with limit 10 and i at 7,
      // three are added. They are not looked at singly, so encrypted ones among them also land
      // here.
      coverage.members_oversized += limit - i;
      ++coverage.archives_over_budget;
      break;
    }
    // A member whose stated size is too large is skipped whole, unlike one merely above the read
    // limit, which is searched up to that limit and flagged as truncated.
    if (entry.uncompressed_size > max_member_stated_size) {
      ++coverage.members_oversized;
      continue;
    }
    // The remaining budget may be smaller than the cap for one member, so the last member read
    // from an archive can be cut shorter than max_member_read.
    const std::uint64_t read_limit = std::min(budget, max_member_read);
    auto bytes = shared::zip::read_member_prefix(*archive, i, static_cast<std::size_t>(read_limit));
    if (!bytes.ok()) {
      ++coverage.members_unreadable;
      continue;
    }
    // Charged before the text tests, so members that turn out not to be text use up budget as
    // well. The inner minimum keeps the subtraction from going below zero.
    budget -= std::min<std::uint64_t>(budget, bytes->size());
    const bool truncated = entry.uncompressed_size > read_limit;

    std::string text = shared::utf8_lossy(*bytes);
    const Extension ext = member_extension(entry.name);
    // The control-character test sees the text before strip_markup runs, so bytes inside tags
    // count towards it.
    if (!is_text_name(ext) || !looks_like_text(text)) {
      ++coverage.members_not_text;
      continue;
    }
    if (is_markup(ext)) text = strip_markup(text);
    ++coverage.members_searched;
    if (truncated) ++coverage.members_truncated;
    texts.push_back({entry.name, std::move(text), truncated});
  }
  return texts;
}


// ---------------------------------------------------------------------------------------------
// The search worker.

namespace {

// Both tables are indexed by the numeric value of Surface, so their order has to follow the
// enumerators. These names go into the export header; the tags below go into the rows and also set
// the order when sorting by surface.
constexpr std::array<std::string_view, surface_count> surface_export_names = {
    "fields", "body", "attachment-names", "archive-contents", "non-note-records", "carved-candidates"};
constexpr std::array<std::string_view, surface_count> surface_row_tags = {"FIELD",  "BODY",   "ATTACH",
                                                                          "IN-ZIP", "RECORD", "CARVED"};

// Notes between two progress messages; hits pending that force a batch out.
constexpr std::uint64_t progress_every = 250;
constexpr std::size_t batch_at = 128;
// A stored regular-expression match is cut to this many bytes, like the snippet's sides.
constexpr std::size_t stored_match_bytes = 56;

// A value outside the enumeration falls back to index 0, so a table lookup never runs past its
// end.
std::size_t surface_index(Surface surface) {
  const auto index = static_cast<std::size_t>(surface);
  return index < surface_count ? index : 0;
}

// Cuts `text` to at most `limit` bytes at a character boundary and marks the cut with "…".
void cut_with_ellipsis(std::string& text, std::size_t limit) {
  if (text.size() <= limit) return;
  // Steps back while the first byte to be dropped is a UTF-8 continuation byte. With limit 56 and
  // a three-byte character at bytes 55 to 57, byte 56 is a continuation, so the cut moves to 55
  // and the whole character goes. The mark is added on top of the limit.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  text += "\u2026";
}

// An id without a name, or with an empty one, is shown as hex, so 10 becomes "0x000A" and the hit
// still says where it was found.
std::string item_where(std::span<const std::string> item_names, std::uint16_t name_id) {
  if (name_id < item_names.size() && !item_names[name_id].empty()) return item_names[name_id];
  return fmt::format("0x{:04X}", name_id);
}

// Ids beyond the table read as Unknown, and stored bytes above Unknown are pulled down to it, so
// the cast gives no higher value. This relies on Unknown having the highest number of the kinds.
nsf::ValueKind item_kind(std::span<const std::uint8_t> value_kinds, std::uint16_t name_id) {
  constexpr auto unknown = static_cast<std::uint8_t>(nsf::ValueKind::Unknown);
  const std::uint8_t kind = name_id < value_kinds.size() ? value_kinds[name_id] : unknown;
  return static_cast<nsf::ValueKind>(std::min(kind, unknown));
}

// The worker's counts across notes and records: the cap, per-term counts and the pending batch.
class HitCollector {
 public:
  // Keeps a reference to the query, which therefore has to outlive the collector and must not be
  // moved from meanwhile. In walk_search the job owns it.
  explicit HitCollector(const CompiledQuery& query) : query_(query), counts_(query.terms().size(), 0) {}

  // Hits past the cap are neither stored nor counted per term, so the term counts describe kept
  // hits only. The flag is set by the first hit too many: a search that ends exactly at the cap
  // does not report it as reached.
  void add(SearchHit hit) {
    ++seen_;
    if (seen_ > search_result_cap) {
      cap_reached_ = true;
      return;
    }
    const auto& terms = query_.terms();
    // The term is found again by its text, as a hit carries no index. A hit whose term is not in
    // the query is still kept but raises no count.
    const auto term = std::find(terms.begin(), terms.end(), hit.term);
    if (term != terms.end()) ++counts_[static_cast<std::size_t>(term - terms.begin())];
    pending_.push_back(std::move(hit));
  }

  bool has_pending() const { return !pending_.empty(); }
  std::size_t pending_count() const { return pending_.size(); }
  std::vector<SearchHit> take_pending() {
    // Hits count as kept only once they are taken, so kept() is complete only after the last batch
    // has been removed.
    kept_ += pending_.size();
    return std::exchange(pending_, {});
  }
  std::vector<std::uint64_t>& counts() { return counts_; }
  std::uint64_t kept() const { return kept_; }
  bool cap_reached() const { return cap_reached_; }

 private:
  const CompiledQuery& query_;
  std::vector<std::uint64_t> counts_;
  std::vector<SearchHit> pending_;
  std::uint64_t seen_ = 0;
  std::uint64_t kept_ = 0;
  bool cap_reached_ = false;
};

// A job without a flag counts as never cancelled. Relaxed order is enough because the flag is only
// polled and no other data is read on the strength of it.
bool cancelled(const shared::CancelFlag& cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// Searches the printable text of each span inside the file; no all-terms or documents-only rule.
void search_spans(const SearchJob& job, std::span<const std::uint8_t> evidence, const std::vector<RecordSpan>& spans,
                  Surface surface, std::string_view where_prefix, HitCollector& collector) {
  for (const RecordSpan& span : spans) {
    if (cancelled(job.cancel)) return;
    // The sum can wrap for a huge offset or length; an end below the start reveals that. Such
    // spans, and those reaching past the file, are skipped before subspan is called.
    const std::uint64_t end = span.file_offset + span.length;
    if (end < span.file_offset || end > evidence.size()) continue;
    const std::string text = printable_text(evidence.subspan(span.file_offset, span.length));
    // Fresh findings for each span keep spans independent. There is no note behind them, so the
    // note index is the no_note_index marker and the class is 0.
    NoteFindings findings{std::vector<bool>(job.query.terms().size(), false), {}, no_note_index, span.rrv, 0};
    record_hit(job.query, findings, surface, fmt::format("{}{:X}", where_prefix, span.file_offset), text);
    for (SearchHit& hit : findings.hits) collector.add(std::move(hit));
  }
}

// Runs on the worker thread and reports only through job.results. A cancelled run still ends with
// a summary, marked incomplete, whereas a failed send during the note loop ends it at once without
// one.
void walk_search(SearchJob& job) {
  const std::span<const std::uint8_t> evidence = job.evidence ? job.evidence->bytes() : std::span<const std::uint8_t>();
  nsf::NsfResult<nsf::Database> db = nsf::open_database(evidence);
  if (!db) {
    (void)job.results.send(SearchFailed{"reopen NSF: " + nsf::debug_text(db.error())});
    return;
  }
  // Named empty containers let the conditionals below yield references instead of copying whole
  // vectors. Being static, they also stay valid for as long as the context may refer to them.
  static const std::vector<nsf::NoteHeader> no_notes;
  static const std::vector<std::string> no_names;
  static const std::vector<std::uint8_t> no_kinds;
  static const std::vector<RecordSpan> no_spans;
  const auto& notes = job.notes ? *job.notes : no_notes;
  const NoteSearchContext context{job.query, job.item_names ? *job.item_names : no_names,
                                  job.value_kinds ? *job.value_kinds : no_kinds, job.surfaces};

  HitCollector collector(job.query);
  ArchiveCoverage coverage;
  std::uint64_t notes_done = 0;
  bool walk_complete = true;
  for (std::size_t index = 0; index < notes.size(); ++index) {
    if (cancelled(job.cancel)) {
      walk_complete = false;
      break;
    }
    const nsf::NoteHeader& note = notes[index];
    // With documents_only set, a note is searched only if the lowest bit of its class is set.
    // Skipped notes still count as done, so progress can reach the total.
    if (!job.documents_only || (note.note_class & 0x0001) != 0) {
      for (SearchHit& hit : search_note(*db, note, index, context, coverage)) collector.add(std::move(hit));
    }
    ++notes_done;
    const bool progress_due = notes_done % progress_every == 0;
    // Checked after a whole note, so a batch can hold more than batch_at hits. When progress is
    // due, a smaller batch goes too: with 3 hits pending at note 250, those 3 are sent ahead of
    // the progress message.
    if (collector.has_pending() && (collector.pending_count() >= batch_at || progress_due)) {
      if (!job.results.send(SearchHits{collector.take_pending()})) return;
    }
    if (progress_due && !job.results.send(SearchProgress{notes_done, notes.size()})) return;
  }
  if (job.surfaces.records) {
    // search_spans returns nothing to tell that it stopped early, so the cancelled state is
    // recorded here and again after the last phase.
    if (cancelled(job.cancel)) walk_complete = false;
    search_spans(job, evidence, job.record_spans ? *job.record_spans : no_spans, Surface::NonNoteRecords,
                 "record at 0x", collector);
  }
  if (job.surfaces.carved) {
    if (cancelled(job.cancel)) walk_complete = false;
    search_spans(job, evidence, job.candidate_spans ? *job.candidate_spans : no_spans, Surface::CarvedCandidates,
                 "carved candidate at 0x", collector);
  }
  // Catches a cancel raised during the span phases. One that arrives just after the last span also
  // marks the walk incomplete, so the result errs towards claiming less.
  if (cancelled(job.cancel)) walk_complete = false;
  // Has to come before kept() is read for the summary; otherwise this last batch would be missing
  // and apply_search_event would trim its hits from the panel.
  if (collector.has_pending()) (void)job.results.send(SearchHits{collector.take_pending()});
  SearchSummary summary;
  summary.term_hit_counts = std::move(collector.counts());
  summary.notes_scanned = notes_done;
  summary.hits_kept = collector.kept();
  summary.coverage = coverage;
  summary.result_cap_reached = collector.cap_reached();
  summary.walk_complete = walk_complete;
  (void)job.results.send(SearchFinished{std::move(summary)});
}

}  // namespace

std::string_view surface_export_name(Surface surface) { return surface_export_names[surface_index(surface)]; }
std::string_view surface_row_tag(Surface surface) { return surface_row_tags[surface_index(surface)]; }
// Relies on the four surfaces that search_note fills being numbered 0 to 3, ahead of records and
// carved candidates. A new surface has to respect that split.
bool surface_has_note(Surface surface) { return static_cast<std::uint8_t>(surface) <= 3; }

// A run of other bytes becomes one blank, so 'A', 0, 0, 'B' gives "A B" and strings divided by
// binary data do not merge. Positions in the result therefore do not map back to file offsets.
std::string printable_text(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const std::uint8_t byte : bytes) {
    if (byte >= 0x20 && byte <= 0x7E) {
      text += static_cast<char>(byte);
    } else if (text.empty() || text.back() != ' ') {
      text += ' ';
    }
  }
  return text;
}

// Adds at most one hit for each text, for its first match, however often the query occurs in it.
void record_hit(const CompiledQuery& query, NoteFindings& note, Surface surface, std::string_view where,
                std::string_view text, bool times) {
  // Marks every term in this text, not just the one that gives the hit. If the body holds both
  // "alpha" and "beta", only one hit is stored, yet both have to count towards the all-terms rule.
  if (query.all_terms()) mark_present_terms(query, text, note.found);
  const std::optional<Match> match = find_first_match(query, text);
  if (!match) return;
  // Without the all-terms rule only the matched term is marked. The bounds tests here and below
  // leave found untouched and the hit's term empty if the index lies outside the list.
  if (!query.all_terms() && match->term < note.found.size()) note.found[match->term] = true;
  SearchHit hit;
  hit.where = std::string(where);
  if (match->term < query.terms().size()) hit.term = query.terms()[match->term];
  hit.snippet = make_snippet(text, match->start, match->end);
  // Only a regular expression can match text far longer than the query itself, so only then is the
  // stored match cut.
  if (query.mode() == QueryMode::Regex) cut_with_ellipsis(hit.snippet.match, stored_match_bytes);
  hit.note_index = note.note_index;
  hit.rrv = note.rrv;
  hit.note_class = note.note_class;
  hit.surface = surface;
  hit.times = times;
  note.hits.push_back(std::move(hit));
}

// All surfaces of the note feed one NoteFindings, so the all-terms rule spans the note: one term
// in a field and the other in an archive member satisfy it together. Surfaces that are switched
// off are not read for it.
std::vector<SearchHit> search_note(const nsf::Database& db, const nsf::NoteHeader& note, std::uint64_t note_index,
                                   const NoteSearchContext& context, ArchiveCoverage& coverage) {
  const CompiledQuery& query = context.query;
  NoteFindings findings{std::vector<bool>(query.terms().size(), false), {}, note_index, note.note_id,
                        note.note_class};
  const SurfaceSwitches& surfaces = context.surfaces;
  if (surfaces.fields) {
    const nsf::ItemTable table = nsf::read_item_table(db, note);
    for (const nsf::Item& item : table.items) {
      const nsf::ValueKind kind = item_kind(context.value_kinds, item.name_id);
      const std::string text = nsf::format_item_value(item, kind);
      // Items that format to nothing are passed over, so a pattern able to match empty text gives
      // no hit for them.
      if (text.empty()) continue;
      const bool times = kind == nsf::ValueKind::Time || kind == nsf::ValueKind::TimeRange;
      record_hit(query, findings, Surface::Fields, item_where(context.item_names, item.name_id), text, times);
    }
  }
  // The body is read once for the three surfaces that depend on it, and not at all if all three
  // are off.
  if (surfaces.body || surfaces.attachment_names || surfaces.archives) {
    // Attachment bytes are read only when archives are searched; names come with the text.
    const std::optional<nsf::NoteBody> body =
        surfaces.archives ? nsf::read_note_body(db, note) : nsf::read_note_body_text(db, note);
    if (body) {
      if (surfaces.body) record_hit(query, findings, Surface::Body, "$Body", body->text);
      if (surfaces.attachment_names) {
        for (const nsf::BodyAttachment& attachment : body->attachments) {
          record_hit(query, findings, Surface::AttachmentNames, attachment.name, attachment.name);
        }
      }
      if (surfaces.archives) {
        for (const nsf::BodyAttachment& attachment : body->attachments) {
          if (attachment.bytes.empty()) continue;
          const std::vector<ArchiveMemberText> members =
              read_archive_member_texts(std::as_bytes(std::span(attachment.bytes)), coverage);
          for (const ArchiveMemberText& member : members) {
            record_hit(query, findings, Surface::ArchiveContents,
                       fmt::format("{} -> {}", attachment.name, member.path), member.text);
          }
        }
      }
    }
  }
  // One missing term discards all hits of the note. What was counted in coverage stays, since the
  // archives were read all the same.
  if (query.all_terms() && std::find(findings.found.begin(), findings.found.end(), false) != findings.found.end()) {
    return {};
  }
  // The move is needed: hits is a member of a local, not a local itself, so a plain return would
  // copy the vector.
  return std::move(findings.hits);
}

// An exception leaving a detached thread would end the whole process, so it is turned into a
// SearchFailed message here. The job is taken by value and thus lives as long as the run.
void run_search_worker(SearchJob job) {
  try {
    walk_search(job);
  } catch (const std::exception& error) {
    (void)job.results.send(SearchFailed{std::string("search failed: ") + error.what()});
  } catch (...) {
    (void)job.results.send(SearchFailed{"search failed: unexpected error"});
  }
}


// ---------------------------------------------------------------------------------------------
// The search panel's model.

namespace {

constexpr std::size_t history_label_chars = 48;

// Counts characters, not bytes, so a multi-byte character is never split. Shorter text comes back
// whole.
std::string first_chars(std::string_view utf8, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < utf8.size(); ++n) (void)base::next_scalar(utf8, pos);
  return std::string(utf8.substr(0, pos));
}

std::string joined_snippet(const Snippet& snippet) { return snippet.before + snippet.match + snippet.after; }

std::string join_lines(const std::vector<std::string>& terms) {
  std::string text;
  for (const std::string& term : terms) {
    if (!text.empty()) text += '\n';
    text += term;
  }
  return text;
}

}  // namespace

// Newest first without repeats: recording "a" into b, a gives a, b. The trimmed copy is made
// before the erase, so query may even point into an entry of this history.
void record_query(QueryHistory& history, std::string_view query) {
  const std::string trimmed(shared::trim_unicode_white_space(query));
  if (trimmed.empty()) return;
  std::erase(history, trimmed);
  history.insert(history.begin(), trimmed);
  if (history.size() > query_history_limit) history.resize(query_history_limit);
}

// Several terms show the first and a count, so "alpha", "beta" and "gamma" on three lines become
// "alpha (+2 more terms)". A single term of up to 48 characters is shown whole; a longer one is
// cut there and given dots.
std::string history_label(std::string_view entry) {
  const std::size_t count = split_terms(entry).size();
  std::string_view line = entry.substr(0, entry.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::string first = first_chars(shared::trim_unicode_white_space(line), history_label_chars);
  if (count >= 2) return fmt::format("{} (+{} more terms)", first, count - 1);
  if (shared::count_chars(shared::utf8_lossy(shared::trim_unicode_white_space(entry))) <= history_label_chars) {
    return first;
  }
  return first + "...";
}

// start_search fills state.job only after the thread has started, so its presence alone means a
// run is under way.
bool search_running(const SearchPanelState& state) { return state.job.has_value(); }

// Clears only what a run produced. The query text, switches, history, filter and sort choice stay
// as the user set them.
void reset_search_results(SearchPanelState& state) {
  state.hits.clear();
  state.listed.clear();
  state.term_counts.clear();
  state.result_cap_reached = false;
  state.walk_complete = false;
  state.notes_scanned = 0;
  state.notes_total = 0;
  state.archive_coverage = {};
  state.export_status.reset();
  state.last_query.reset();
  state.error.reset();
  state.listed_stale = true;
}

// The order decides what survives a refusal: an empty query, no note surface or a running search
// changes nothing, and a missing file only sets the error. A query that does not compile has
// already cleared the old results.
void start_search(SearchPanelState& state, const SearchData& data) {
  if (shared::trim_unicode_white_space(state.query_text).empty() || !state.surfaces.any_note_surface() ||
      search_running(state)) {
    return;
  }
  if (!data.evidence) {
    state.error = "No file loaded.";
    return;
  }
  base::Result<CompiledQuery> compiled =
      compile_query(state.query_text, state.mode, state.all_terms, state.ignore_case);
  reset_search_results(state);
  if (!compiled) {
    state.error = compiled.error();
    return;
  }
  record_query(state.history, state.query_text);
  state.notes_total = data.notes ? data.notes->size() : 0;
  // Filled in the order of the compiled terms, because the summary's counts are matched to them by
  // index. It has to happen before the query is moved into the job.
  for (const std::string& term : compiled->terms()) state.term_counts.push_back({term, 0});

  // Splits one channel in two: the panel keeps job to receive events, while the worker gets the
  // sender and the cancel flag.
  auto [job, ends] = shared::make_worker_job<SearchEvent>();
  SearchJob worker{std::move(*compiled), std::move(ends.sender), std::move(ends.cancel), data.evidence, data.notes,
                   data.value_kinds, data.item_names, data.record_spans, data.candidate_spans, state.surfaces,
                   state.documents_only};
  // The lambda is mutable so that it can move its captured job onward; a const capture could not
  // be moved from.
  if (auto started = platform::start_detached_thread([worker = std::move(worker)]() mutable {
        run_search_worker(std::move(worker));
      });
      !started.ok()) {
    state.error = "could not start the search: " + started.error();
    return;
  }
  // Set last, so a thread that failed to start leaves no job behind and the next search is not
  // refused as already running.
  state.job.emplace(std::move(job));
  state.job_query = state.query_text;
}

// Returns true when the message ends the run, whether finished or failed. It leaves state.job in
// place, so whoever receives true has to clear it before another search can start.
bool apply_search_event(SearchPanelState& state, SearchEvent&& event) {
  return std::visit(
      [&state](auto&& message) {
        using Message = std::decay_t<decltype(message)>;
        if constexpr (std::is_same_v<Message, SearchProgress>) {
          state.notes_scanned = message.notes_done;
          state.notes_total = message.notes_total;
          return false;
        } else if constexpr (std::is_same_v<Message, SearchHits>) {
          if (state.hits.empty()) {
            state.hits = std::move(message.hits);
          } else {
            state.hits.insert(state.hits.end(), std::make_move_iterator(message.hits.begin()),
                              std::make_move_iterator(message.hits.end()));
          }
          // Appending keeps the old indices valid, but the new hits are not yet filtered or sorted
          // into listed.
          state.listed_stale = true;
          return false;
        } else if constexpr (std::is_same_v<Message, SearchFailed>) {
          // Hits received before the failure stay in the panel, while last_query stays unset and
          // walk_complete stays false.
          state.error = std::move(message.text);
          return true;
        } else {
          SearchSummary& summary = message.summary;
          state.notes_scanned = summary.notes_scanned;
          state.archive_coverage = summary.coverage;
          state.result_cap_reached = summary.result_cap_reached;
          state.walk_complete = summary.walk_complete;
          const std::size_t shared_terms = std::min(summary.term_hit_counts.size(), state.term_counts.size());
          for (std::size_t i = 0; i < shared_terms; ++i) state.term_counts[i].count = summary.term_hit_counts[i];
          // Brings the panel down to the number the worker says it kept. The rows are then stale,
          // since some may point past the new end.
          if (state.hits.size() > summary.hits_kept) {
            state.hits.resize(summary.hits_kept);
            state.listed_stale = true;
          }
          // The query as started: an edit of the box during the run was never searched.
          state.last_query = state.job_query;
          return true;
        }
      },
      std::move(event));
}

// A cancelled run reads, for example, "12 hits over 500 notes scanned, cancelled after 500 of 2000
// notes".
std::string search_custody_detail(const SearchPanelState& state) {
  std::string detail = fmt::format("{} hits over {} notes scanned{}", state.hits.size(), state.notes_scanned,
                                   state.result_cap_reached ? " (result cap reached)" : "");
  if (!state.walk_complete) {
    detail += fmt::format(", cancelled after {} of {} notes", state.notes_scanned, state.notes_total);
  }
  return detail;
}

// Returns indices in found order. An empty filter passes all hits, and case is ignored for ASCII
// letters only.
std::vector<std::size_t> filter_search_hits(std::span<const SearchHit> hits, std::string_view filter) {
  const std::string needle = shared::ascii_lower(filter);
  std::vector<std::size_t> passed;
  passed.reserve(hits.size());
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const SearchHit& hit = hits[i];
    if (needle.empty() || shared::ascii_lower(hit.where).find(needle) != std::string::npos ||
        shared::ascii_lower(hit.term).find(needle) != std::string::npos ||
        shared::ascii_lower(joined_snippet(hit.snippet)).find(needle) != std::string::npos) {
      passed.push_back(i);
    }
  }
  return passed;
}

// Ties fall back to the index, so two different hits never compare as equal and the order is the
// same on each refresh.
bool compare_search_hits(SortColumn column, std::span<const SearchHit> hits, std::size_t a, std::size_t b) {
  const SearchHit& x = hits[a];
  const SearchHit& y = hits[b];
  auto found_order = [&] { return a < b; };
  auto by_text = [&](std::string_view left, std::string_view right) {
    const std::string l = shared::ascii_lower(left);
    const std::string r = shared::ascii_lower(right);
    return l == r ? found_order() : l < r;
  };
  switch (column) {
    case SortColumn::Found:
      return found_order();
    case SortColumn::Note:
      return x.rrv == y.rrv ? found_order() : x.rrv < y.rrv;
    // Sorts by the tag the row shows, not by the enumerator: ATTACH, BODY, CARVED, FIELD, IN-ZIP,
    // RECORD.
    case SortColumn::Surface: {
      const std::string_view l = surface_row_tag(x.surface);
      const std::string_view r = surface_row_tag(y.surface);
      return l == r ? found_order() : l < r;
    }
    case SortColumn::Field:
      return by_text(x.where, y.where);
    case SortColumn::Term:
      return by_text(x.term, y.term);
  }
  return found_order();
}

// Does nothing unless listed_stale is set, so a change to the filter or sort choice has to set it
// to take effect.
void refresh_listed(SearchPanelState& state) {
  if (!state.listed_stale) return;
  if (state.hits.empty()) {
    state.listed.clear();
    state.listed_stale = false;
    return;
  }
  state.listed = filter_search_hits(state.hits, state.filter_text);
  // filter_search_hits already returns found order, so that column needs no sort.
  if (state.sort_column != SortColumn::Found && state.listed.size() > 1) {
    std::stable_sort(state.listed.begin(), state.listed.end(), [&state](std::size_t a, std::size_t b) {
      return compare_search_hits(state.sort_column, state.hits, a, b);
    });
    // Descending is the ascending list turned round, so hits with equal keys then appear last
    // found first.
    if (!state.sort_ascending) std::reverse(state.listed.begin(), state.listed.end());
  }
  state.listed_stale = false;
}

// Adds new terms after those already there, ignoring ASCII case when comparing. Pasting "alpha"
// and "Beta" into a list holding "Alpha" gives "Alpha" and "Beta", with one added and one
// duplicate reported.
void merge_pasted_terms(SearchPanelState& state) {
  std::vector<std::string> terms = split_terms(state.query_text);
  std::set<std::string> seen;
  for (const std::string& term : terms) seen.insert(shared::ascii_lower(term));
  std::size_t added = 0;
  std::size_t duplicates = 0;
  for (std::string& term : split_terms(state.paste_text)) {
    if (!seen.insert(shared::ascii_lower(term)).second) {
      ++duplicates;
      continue;
    }
    terms.push_back(std::move(term));
    ++added;
  }
  state.query_text = join_lines(terms);
  // The text now holds one term per line, so the mode is switched to match, whatever it was
  // before.
  state.mode = QueryMode::KeywordList;
  state.paste_text.clear();
  state.paste_message = fmt::format("{} term(s) added", added);
  if (duplicates > 0) *state.paste_message += fmt::format(", {} already in the list and not added twice", duplicates);
}

// Replaces the query text instead of merging into it. The box is written only after the read and
// the UTF-8 check succeed, so a failed load leaves it as it was.
void load_keyword_file(SearchPanelState& state, const std::filesystem::path& path) {
  base::Result<std::string> text = shared::read_whole_file(path, keyword_file_cap);
  if (!text) {
    state.error = "read terms file: " + text.error();
    return;
  }
  std::string_view content = *text;
  // A byte-order mark would otherwise become part of the first term, which would never match.
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  if (!shared::is_valid_utf8(content)) {
    state.error = "read terms file: the file is not valid UTF-8 text";
    return;
  }
  const std::vector<std::string> terms = split_terms(content);
  state.error.reset();
  state.query_text = join_lines(terms);
  state.list_status = fmt::format("{} terms from {}", terms.size(), shared::path_to_utf8(path));
}

// Each part after the first opens with its own ". " and the last dot is added once at the end, so
// parts with a zero count can drop out. One archive of five members may give "1 archive(s) opened,
// 5 member(s) present, 3 searched. NOT searched: 1 encrypted, 1 not text."
std::string describe_archive_coverage(const ArchiveCoverage& c) {
  if (c.archives_opened == 0 && c.archives_unopened == 0) return "No archive attachments were encountered.";
  std::string text = fmt::format("{} archive(s) opened, {} member(s) present, {} searched", c.archives_opened,
                                 c.members_present, c.members_searched);
  std::vector<std::string> reasons;
  if (c.members_encrypted > 0) reasons.push_back(fmt::format("{} encrypted", c.members_encrypted));
  if (c.members_oversized > 0) reasons.push_back(fmt::format("{} over the size cap", c.members_oversized));
  if (c.members_not_text > 0) reasons.push_back(fmt::format("{} not text", c.members_not_text));
  if (c.members_unreadable > 0) reasons.push_back(fmt::format("{} unreadable", c.members_unreadable));
  if (!reasons.empty()) text += fmt::format(". NOT searched: {}", fmt::join(reasons, ", "));
  if (c.members_truncated > 0) {
    text += fmt::format(". {} member(s) were read only up to the {}-byte cap, so a match past that point would not "
                        "be found",
                        c.members_truncated, max_member_read);
  }
  if (c.archives_unopened > 0) {
    text += fmt::format(". {} archive(s) could not be opened and were not searched at all", c.archives_unopened);
  }
  if (c.archives_over_member_cap > 0) {
    text += fmt::format(". {} archive(s) had more than {} members; the rest were not enumerated",
                        c.archives_over_member_cap, max_archive_entries);
  }
  if (c.archives_over_budget > 0) {
    text += fmt::format(". {} archive(s) hit the whole-archive read budget", c.archives_over_budget);
  }
  text += '.';
  // Comparing with members_present also catches members past the cap, which have no reason count
  // of their own.
  if (c.archives_unopened > 0 || c.members_searched < c.members_present) {
    text += " An unsearched member is not an absence of evidence: nothing here says those members do not contain "
            "the query.";
  }
  return text;
}

// Only a csv extension, in any case, or none at all gives CSV. "hits.txt" is written as JSON
// lines.
FindingsFormat findings_format_for(const std::filesystem::path& path) {
  const std::string name = shared::path_to_utf8(path.filename());
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return FindingsFormat::Csv;
  return shared::ascii_lower(std::string_view(name).substr(dot + 1)) == "csv" ? FindingsFormat::Csv
                                                                              : FindingsFormat::JsonLines;
}

namespace {

// The values the export's header states, taken from the panel at the moment of the export.
struct ExportHeader {
  std::string query;
  std::string surfaces;
  std::string coverage;
};

ExportHeader export_header(const SearchPanelState& state, const FindingsExportContext& context) {
  ExportHeader header;
  // last_query is set only when a run finishes. After a failed run, or before the first one, the
  // header falls back to the text now in the box.
  header.query = state.last_query ? *state.last_query : state.query_text;
  const SurfaceSwitches& on = state.surfaces;
  // The order has to follow surface_export_names, as the loop pairs the two by index. Carved
  // candidates are named only if the file had some, so the header does not claim a surface with
  // nothing to search.
  const std::array<bool, surface_count> switched = {on.fields,  on.body,    on.attachment_names,
                                                    on.archives, on.records, on.carved && context.carved_candidates_present};
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < surface_count; ++i) {
    if (switched[i]) names.push_back(surface_export_names[i]);
  }
  header.surfaces = fmt::format("{}", fmt::join(names, "+"));
  header.coverage = describe_archive_coverage(state.archive_coverage);
  return header;
}


}  // namespace

// Line breaks are written as a backslash and a letter, so a query of several terms stays on its
// one '#' line and cannot run on into the data rows.
std::string comment_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return shared::escape_csv_field(out);
}

// Exports the rows of state.listed in their shown order, so filter and sort apply. The list has to
// be refreshed first, or its indices may not fit hits.
std::string build_findings_csv(const SearchPanelState& state, const FindingsExportContext& context) {
  const ExportHeader header = export_header(state, context);
  std::string out;
  // Only an estimate to save reallocations; the text may grow past it.
  out.reserve(1024 + state.listed.size() * 160);
  out += fmt::format("# tool,{}\n", findings_tool);
  out += fmt::format("# source,{}\n", comment_value(context.source));
  out += fmt::format("# source_sha256,{}\n", context.source_sha256);
  out += fmt::format("# query,{}\n", comment_value(header.query));
  out += fmt::format("# mode,{},{}\n", query_mode_label(state.mode), all_terms_label(state.all_terms));
  out += fmt::format("# surfaces,{}\n", comment_value(header.surfaces));
  out += fmt::format("# notes_scanned,{}\n", state.notes_scanned);
  out += fmt::format("# result_cap_reached,{}\n", state.result_cap_reached ? "true" : "false");
  out += fmt::format("# findings_exported,{}\n", state.listed.size());
  out += fmt::format("# archive_coverage,{}\n", comment_value(header.coverage));
  out += "rrv,note_class,surface,where,term,snippet\n";
  for (const std::size_t index : state.listed) {
    const SearchHit& hit = state.hits[index];
    out += fmt::format("0x{:08X},0x{:04X},{},{},{},{}\n", hit.rrv, hit.note_class, surface_row_tag(hit.surface),
                       shared::escape_csv_field(hit.where), shared::escape_csv_field(hit.term),
                       shared::escape_csv_field(joined_snippet(hit.snippet)));
  }
  return out;
}

// The first line is the header record and each later line one hit, told apart by "record". As with
// the CSV, listed has to be current.
std::string build_findings_jsonl(const SearchPanelState& state, const FindingsExportContext& context) {
  const ExportHeader header = export_header(state, context);
  shared::Json first;
  first["record"] = "search";
  first["tool"] = findings_tool;
  first["source"] = context.source;
  first["source_sha256"] = context.source_sha256;
  first["query"] = header.query;
  first["mode"] = query_mode_label(state.mode);
  first["match_mode"] = all_terms_label(state.all_terms);
  first["surfaces"] = header.surfaces;
  first["notes_scanned"] = state.notes_scanned;
  first["result_cap_reached"] = state.result_cap_reached;
  first["findings_exported"] = state.listed.size();
  first["archive_coverage"] = header.coverage;
  std::string out = shared::dump_json_compact(first);
  out += '\n';
  for (const std::size_t index : state.listed) {
    const SearchHit& hit = state.hits[index];
    shared::Json row;
    row["record"] = "hit";
    row["rrv"] = fmt::format("0x{:08X}", hit.rrv);
    row["note_class"] = fmt::format("0x{:04X}", hit.note_class);
    row["surface"] = surface_row_tag(hit.surface);
    row["where"] = hit.where;
    row["term"] = hit.term;
    row["snippet"] = joined_snippet(hit.snippet);
    // The match alone is given beside the whole snippet, since its limits can no longer be seen
    // once the parts are joined.
    row["matched"] = hit.snippet.match;
    out += shared::dump_json_compact(row);
    out += '\n';
  }
  return out;
}

FindingsExportOutcome export_listed_findings(SearchPanelState& state, const SearchData& data,
                                             const std::filesystem::path& path) {
  FindingsExportOutcome outcome;
  // Both builders index hits through listed, so a stale list has to be rebuilt before either runs.
  refresh_listed(state);
  std::error_code ec;
  // Compares the files themselves, not the spelling of the paths, so a link to the evidence is
  // caught too. If the target does not exist yet, the call sets ec and returns false, and the
  // export goes ahead.
  if (data.evidence_path && std::filesystem::equivalent(path, *data.evidence_path, ec)) {
    outcome.text = "write findings: the chosen file is the evidence file; nothing was written";
  } else {
    const FindingsExportContext context{data.source_path, data.source_sha256,
                                        data.candidate_spans && !data.candidate_spans->empty()};
    const std::string bytes = findings_format_for(path) == FindingsFormat::Csv ? build_findings_csv(state, context)
                                                                               : build_findings_jsonl(state, context);
    const auto written = shared::replace_file_atomically(path, bytes);
    if (written) {
      outcome.written = true;
      outcome.text = shared::path_to_utf8(path);
    } else {
      outcome.text = "write findings: " + written.error().message;
    }
  }
  // The outcome is kept for the panel as well as returned, for a refusal or a failed write just as
  // for a success.
  state.export_status = outcome;
  return outcome;
}

}  // namespace search
