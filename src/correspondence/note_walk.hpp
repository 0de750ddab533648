#pragma once
// The walk both correspondence workers make over the shared note list: the cancel flag read before
// every position, documents-only notes passed over (they still count as walked), and progress after
// every 500th position of a note that was read.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nsf/item.hpp"
#include "nsf/note.hpp"
#include "platform/evidence_file.hpp"
#include "shared/scan_cache.hpp"

namespace correspondence {

inline constexpr std::uint64_t kProgressEvery = 500;
inline constexpr std::uint16_t kDocumentClass = 0x0001;

enum class WalkEnd : std::uint8_t {
  Finished,   // every position was passed, or the cancel flag stopped the walk
  Abandoned,  // a progress message could not be delivered: nothing more is sent
};

// `read(index, note)` reads one note; `progress(walked, total)` returns false when its receiver is
// gone. `walked` ends as the number of positions passed.
template <class Read, class Progress>
WalkEnd walk_note_list(std::span<const nsf::NoteHeader> notes, const std::atomic<bool>& cancel, bool documents_only,
                       std::uint64_t& walked, Read&& read, Progress&& progress) {
  walked = 0;
  const std::uint64_t total = notes.size();
  for (std::uint64_t i = 0; i < total; ++i) {
    if (cancel.load(std::memory_order_relaxed)) break;
    walked = i + 1;
    const nsf::NoteHeader& note = notes[i];
    if (documents_only && (note.note_class & kDocumentClass) == 0) continue;
    read(i, note);
    if (walked % kProgressEvery == 0 && !progress(walked, total)) return WalkEnd::Abandoned;
  }
  return WalkEnd::Finished;
}

// The bytes of a PostedDate or DeliveredDate value: after its data-type word when it carries one
// (the rule the value formatter uses; a value stored with flag 0x08 has none), else from its first byte.
inline nsf::Bytes date_item_bytes(const nsf::Item& item) {
  const nsf::Bytes stripped = nsf::strip_type_word(item);
  return stripped.size() != item.value.size() && stripped.size() >= 8 ? stripped : item.value;
}

// The shared session data a walk reads, kept alive by the walk's thread for as long as it runs.
struct WalkSource {
  std::shared_ptr<const platform::FileBytes> evidence;  // none before a file is loaded
  std::shared_ptr<const std::vector<nsf::NoteHeader>> notes;
  std::shared_ptr<const std::vector<std::string>> item_names;
  std::shared_ptr<const std::vector<std::uint8_t>> item_kinds;
  std::span<const std::uint8_t> evidence_bytes() const {
    return evidence ? evidence->bytes() : std::span<const std::uint8_t>();
  }
};

// Integers of a cache payload within their type's range; a negative count or an integer beyond
// 64 bits (read as a floating-point number) is refused.
bool read_unsigned(const shared::Json& value, std::uint64_t& out);
bool read_signed(const shared::Json& value, std::int64_t& out);

// What a panel's start check did.
enum class WalkStart : std::uint8_t { NotNeeded, NoFile, CacheLoaded, WalkStarted };

// A cache entry a panel may show instead of walking: read when the file exists and reads, handed to
// `usable` (which returns false for an unusable payload). A file that reads but is not a usable
// envelope is deleted; a missing or unreadable file, or no cache path, gives none.
std::optional<shared::Envelope> read_usable_cache_entry(const std::optional<std::string>& evidence_sha256,
                                                        std::string_view kind, std::string_view key,
                                                        const std::function<bool(const shared::Envelope&)>& usable);

}  // namespace correspondence
