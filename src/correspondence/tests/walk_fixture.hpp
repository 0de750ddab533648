#pragma once
// A synthetic database opened as the window opens one: its note list, item-name table and
// item-kind table, ready to hand to a walk; and a walk run on this thread, its messages collected.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "nsf/bdb.hpp"
#include "nsf/database.hpp"
#include "nsf/item.hpp"
#include "nsf/note.hpp"
#include "shared/channel.hpp"
#include "support/nsf_image.hpp"

namespace correspondence_test {

struct WalkFixture {
  std::vector<std::uint8_t> bytes;
  std::vector<nsf::NoteHeader> notes;
  std::vector<std::string> names;
  std::vector<std::uint8_t> kinds;
};

inline WalkFixture open_fixture(std::vector<std::uint8_t> bytes) {
  WalkFixture fixture;
  fixture.bytes = std::move(bytes);
  auto db = nsf::open_database(fixture.bytes);
  EXPECT_TRUE(db.ok());
  if (!db) return fixture;
  auto enumeration = nsf::enumerate_notes(*db);
  EXPECT_TRUE(enumeration.ok());
  if (enumeration) fixture.notes = enumeration->notes;
  nsf::ItemNameTable table = nsf::read_item_name_table(*db);
  fixture.names = std::move(table.names);
  fixture.kinds = std::move(table.kinds);
  return fixture;
}

// A legacy database of documents with ids 4, 8, 12, ... holding the items given, under the names given.
inline WalkFixture database_of(const std::vector<std::vector<test_support::ItemSpec>>& notes,
                               const std::vector<test_support::ItemName>& names) {
  std::vector<test_support::PlannedNote> planned;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    planned.push_back({.note_id = static_cast<std::uint32_t>(4 * (i + 1)), .items = notes[i]});
  }
  return open_fixture(test_support::build_legacy_database(20, planned, {}, names));
}

// Every message a walk sent, in order.
template <class Event, class Run>
std::vector<Event> collect(Run&& run) {
  auto [sender, receiver] = shared::make_channel<Event>();
  run(sender);
  std::vector<Event> events;
  while (auto event = receiver.try_receive()) events.push_back(std::move(*event));
  return events;
}

inline std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// A TIMEDATE: ticks, then the date word with the Julian day in its low 24 bits and the zone above.
inline std::vector<std::uint8_t> timedate(std::uint32_t ticks, std::uint32_t date_word) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(ticks >> (8 * i)));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(date_word >> (8 * i)));
  return out;
}

// A text list value: type word 0x0501, count, lengths, texts.
inline std::vector<std::uint8_t> text_list(const std::vector<std::string>& texts) {
  std::vector<std::uint8_t> out = {0x01, 0x05, static_cast<std::uint8_t>(texts.size()), 0};
  for (const auto& t : texts) {
    out.push_back(static_cast<std::uint8_t>(t.size()));
    out.push_back(static_cast<std::uint8_t>(t.size() >> 8));
  }
  for (const auto& t : texts) out.insert(out.end(), t.begin(), t.end());
  return out;
}

}  // namespace correspondence_test
