/*
 * Runs the correspondence worker over small generated databases, and checks the graph builder, the
 * date sort and the cache payload on rows written by hand. walk_notes takes item lists through the
 * fixture database and the worker and hands back the closing CommMapDone, while row supplies the
 * graph and sort tests without any database. Expected values are exact, including the order of
 * nodes and edges, because ties must resolve the same way on each run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "correspondence/comm_map.hpp"
#include "shared/json_file.hpp"
#include "walk_fixture.hpp"

namespace {

using namespace correspondence;
using correspondence_test::collect;
using correspondence_test::text_list;
using correspondence_test::timedate;
using test_support::ItemSpec;
using test_support::text_value;

// The enumerators serve as name_id values and follow the order of kNames, so a new name must go
// into both at the same place.
enum Name : std::uint16_t { Form, From, INetFrom, SendTo, CopyTo, Recipients, Subject, PostedDate, DeliveredDate };
const std::vector<test_support::ItemName> kNames = {{"Form", 5, 0},       {"From", 5, 0},    {"INetFrom", 5, 0},
                                                    {"SendTo", 5, 0},     {"CopyTo", 5, 0},  {"Recipients", 5, 0},
                                                    {"Subject", 5, 0},    {"PostedDate", 4, 0},
                                                    {"DeliveredDate", 4, 0}};

ItemSpec text(Name name, const std::string& value) { return {.name_id = name, .value = text_value(value)}; }
ItemSpec list(Name name, const std::vector<std::string>& values) { return {.name_id = name, .value = text_list(values)}; }

// Runs one whole walk with a cancel flag that stays clear, and returns its last event.
CommMapDone walk_notes(const std::vector<std::vector<ItemSpec>>& notes, bool documents_only = false) {
  const auto fixture = correspondence_test::database_of(notes, kNames);
  // Each item list must become one note; otherwise the note indices the tests expect would shift.
  EXPECT_EQ(fixture.notes.size(), notes.size());
  std::atomic<bool> cancel{false};
  const auto events = collect<CommMapEvent>([&](const auto& sender) {
    run_comm_map_worker(sender, fixture.bytes, fixture.notes, cancel, fixture.names, fixture.kinds, documents_only);
  });
  EXPECT_FALSE(events.empty());
  // std::get throws if the walk ended in a failure event, so the calling test fails instead of
  // reading empty results.
  return std::get<CommMapDone>(events.back());
}

TEST(CommMapWorker, SenderChoiceRecipientsSubjectAndDate) {
  // Day 2'440'588 comes out as the start of 1970, so this day becomes 10 × 86'400 seconds in the
  // date check below.
  const std::uint32_t day = 2'440'588 + 10;
  const CommMapDone done = walk_notes({
      /*0*/ {text(Subject, "only a subject")},
      /*1*/ {text(From, "CN=Jane Roe/O=Acme"), text(INetFrom, "Jane Roe <Jane@Acme.com>"), text(SendTo, "bob@x.com")},
      /*2*/ {text(INetFrom, "Jane Roe <jane@acme.com>"), text(From, "CN=Jane Roe/O=Acme"), text(Subject, "a"),
             text(Subject, "b")},
      /*3*/ {text(INetFrom, "first@x.com"), text(From, "second@x.com")},
      /*4*/ {list(From, {"  ", "''", "\" \""}), text(SendTo, "bob@x.com")},
      /*5*/ {list(SendTo, {"a@x.com", " Carl Dee/Acme "}), list(Recipients, {"a@x.com"})},
      /*6*/ {text(SendTo, "a@x.com, b@x.com")},
      /*7*/ {text(From, "x@y.z"), {.name_id = PostedDate, .flags = 0x000C, .value = timedate(8'640'000, day)},
             {.name_id = DeliveredDate, .flags = 0x000C, .value = timedate(100, day)}},
      /*8*/ {{.name_id = From, .flags = 0x0104, .value = {0, 0}}},  // a placeholder of two NUL bytes
      /*9*/ {text(From, "Jane Roe/Acme@Acme"), text(INetFrom, "jane@acme.com")},
  });
  ASSERT_EQ(done.walked, 10u);
  EXPECT_EQ(done.without, 2u);  // notes 0 and 8
  // Notes without correspondents give no row, so rows and notes are numbered differently: rows[0]
  // is note 1, rows[6] is note 7 and rows[7] is note 9.
  std::vector<std::uint64_t> indices;
  for (const auto& row : done.rows) indices.push_back(row.note_index);
  ASSERT_EQ(indices, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 9}));
  // Notes 1 and 2 hold the same two sender items in opposite order, and both give the Internet
  // address.
  EXPECT_EQ(done.rows[0].from, "Jane Roe <Jane@Acme.com>");
  EXPECT_EQ(done.rows[0].rrv, 8u);
  EXPECT_EQ(done.rows[0].to, std::vector<std::string>{"bob@x.com"});
  EXPECT_EQ(done.rows[1].from, "Jane Roe <jane@acme.com>");
  // Of two Subject items, the later one is kept.
  EXPECT_EQ(done.rows[1].subject, "b");
  EXPECT_EQ(done.rows[2].from, "first@x.com");
  // Blanks and empty quotes do not count as a sender, yet the note keeps its row because it has a
  // recipient.
  EXPECT_EQ(done.rows[3].from, "");
  // Values are trimmed and follow item order, and an address named by both SendTo and Recipients
  // stays in twice.
  EXPECT_EQ(done.rows[4].to, (std::vector<std::string>{"a@x.com", "Carl Dee/Acme", "a@x.com"}));
  // A comma inside a single value does not split it; the contact key is then made from the first
  // address alone.
  EXPECT_EQ(done.rows[5].to, std::vector<std::string>{"a@x.com, b@x.com"});
  EXPECT_EQ(make_contact_key(done.rows[5].to[0]), "a@x.com");
  // PostedDate holds 8'640'000 hundredths, a full day, which would give 11 × 86'400. The expected
  // value comes from DeliveredDate instead, whose 100 hundredths are one second.
  EXPECT_EQ(done.rows[6].date_unix, std::optional<std::int64_t>(10 * 86'400 + 1));
  EXPECT_EQ(done.rows[0].date_unix, std::nullopt);
  EXPECT_EQ(done.rows[7].from, "jane@acme.com");  // a Notes name with a domain is not an address
}

TEST(CommMapWorker, PostedDateWithItsTypeWordDecodes) {
  // 0x0101 is 257 hundredths of a second, and the fraction is dropped, leaving 2 seconds after the
  // start of day 3. The first note stores the value behind a type word and the second without one;
  // both must decode alike.
  const auto stamp = timedate(0x0101, 2'440'588 + 3);
  const CommMapDone done = walk_notes({
      {text(From, "a@x.com"), {.name_id = PostedDate, .value = test_support::typed_value(0x0400, stamp)}},
      {text(From, "a@x.com"), {.name_id = PostedDate, .flags = 0x000C, .value = stamp}},
  });
  ASSERT_EQ(done.rows.size(), 2u);
  EXPECT_EQ(done.rows[0].date_unix, std::optional<std::int64_t>(3 * 86'400 + 2));
  EXPECT_EQ(done.rows[1].date_unix, std::optional<std::int64_t>(3 * 86'400 + 2));
}

TEST(CommMapWorker, ProgressDoneAndFailure) {
  const auto fixture = correspondence_test::database_of({{text(From, "a@x.com")}}, kNames);
  // A thousand copies of one header are enough to reach the progress steps at 500 and 1000 with a
  // one-note database.
  std::vector<nsf::NoteHeader> notes(1000, fixture.notes[0]);
  // Index 499 is position 500, and this class lacks the document bit. A documents-only walk passes
  // over it before the progress check, so the message at 500 is not sent.
  notes[499].note_class = 0x0008;
  std::atomic<bool> cancel{false};
  for (const bool documents_only : {false, true}) {
    const auto events = collect<CommMapEvent>([&](const auto& sender) {
      run_comm_map_worker(sender, fixture.bytes, notes, cancel, fixture.names, fixture.kinds, documents_only);
    });
    // Progress at 500 and 1000 plus the closing event make three; the documents-only walk lacks
    // the first.
    ASSERT_EQ(events.size(), documents_only ? 2u : 3u);
    EXPECT_EQ(std::get<CommMapProgress>(events[events.size() - 2]).walked, 1000u);
    const auto& done = std::get<CommMapDone>(events.back());
    EXPECT_EQ(done.walked, 1000u);
    // The skipped note gives no row, though it still counts as walked above.
    EXPECT_EQ(done.rows.size(), documents_only ? 999u : 1000u);
  }
  const std::vector<std::uint8_t> junk(100, 0xEE);
  const auto failed = collect<CommMapEvent>([&](const auto& sender) {
    run_comm_map_worker(sender, junk, notes, cancel, {}, {}, false);
  });
  ASSERT_EQ(failed.size(), 1u);
  // Only the start of the text is compared, so the reason that follows may vary.
  EXPECT_EQ(std::get<CommMapFailed>(failed[0]).text.rfind("reopen NSF: ", 0), 0u);
}

// Each row gets note index 0, so the note_rows values expected below can only be positions in the
// vector passed in.
Correspondence row(std::string from, std::vector<std::string> to, std::optional<std::int64_t> date = std::nullopt) {
  return {0, 0, std::move(from), std::move(to), "", date};
}

TEST(ContactGraph, EmptyAndSelfAddressed) {
  EXPECT_EQ(build_contact_graph({}), ContactGraph{});
  // Names made only of quotes and blanks yield no contact, and such a row is not counted as a note
  // with correspondence either.
  const std::vector<Correspondence> nobody = {row("''", {" ", "\"\""})};
  EXPECT_EQ(build_contact_graph(nobody), ContactGraph{});

  // Both spellings reduce to one key, so the single node counts one sent and one received, lists
  // row 0 twice and gets no edge to itself.
  const std::vector<Correspondence> self = {row("me@x.com", {"Me <me@x.com>"})};
  const ContactGraph g = build_contact_graph(self);
  ASSERT_EQ(g.nodes.size(), 1u);
  EXPECT_EQ(g.nodes[0].position, (std::array<float, 2>{0.5f, 0.5f}));
  EXPECT_EQ(g.nodes[0].sent, 1u);
  EXPECT_EQ(g.nodes[0].received, 1u);
  EXPECT_EQ(g.nodes[0].note_rows, (std::vector<std::uint64_t>{0, 0}));
  EXPECT_TRUE(g.edges.empty());
  EXPECT_EQ(g.notes_with_correspondence, 1u);
  EXPECT_EQ(g.max_volume, 2u);
}

TEST(ContactGraph, CountsEdgesAndTies) {
  const std::vector<Correspondence> rows = {
      row("CN=Ann/O=Acme", {"bob@x.com", "bob@x.com"}),  // SendTo and Recipients both name Bob
      row("", {"ann/acme", "carl@x.com"}),               // no sender: no edge
      row("carl@x.com", {"dan@x.com"}),
      row("eve@x.com", {"dan@x.com"}),
  };
  const ContactGraph g = build_contact_graph(rows);
  std::vector<std::string> keys;
  for (const auto& n : g.nodes) keys.push_back(n.key);
  // ann 1 sent + 1 received, bob 2, carl 2, dan 2, eve 1: equal volumes by key bytes.
  EXPECT_EQ(keys, (std::vector<std::string>{"ann/acme", "bob@x.com", "carl@x.com", "dan@x.com", "eve@x.com"}));
  // The name shown comes from the first spelling met, in short form, not from the later
  // "ann/acme".
  EXPECT_EQ(g.nodes[0].display_name, "Ann/Acme");
  EXPECT_EQ(g.nodes[1].note_rows, (std::vector<std::uint64_t>{0, 0}));
  EXPECT_EQ(g.nodes[0].note_rows, (std::vector<std::uint64_t>{0, 1}));
  // Equal counts keep the order first counted; an edge starts at the endpoint seen first (dan before eve).
  EXPECT_EQ(g.edges, (std::vector<ContactEdge>{{0, 1, 2}, {2, 3, 1}, {3, 4, 1}}));
  // The row without a sender is included: recipients alone are enough.
  EXPECT_EQ(g.notes_with_correspondence, 4u);
  EXPECT_EQ(g.total_participants, 5u);
  EXPECT_EQ(g.max_edge_count, 2u);

  // All four have a volume of 1, so only the keys decide: digits before letters, and a key before
  // a longer one that begins with it.
  const std::vector<Correspondence> prefixes = {row("", {"b@x.com", "a@x.com.au", "a@x.com", "1@x.com"})};
  std::vector<std::string> ordered;
  for (const auto& n : build_contact_graph(prefixes).nodes) ordered.push_back(n.key);
  EXPECT_EQ(ordered, (std::vector<std::string>{"1@x.com", "a@x.com", "a@x.com.au", "b@x.com"}));
}

TEST(ContactGraph, KeepsTheBusiest60AndLaysThemOutInBounds) {
  // Contact i is named 2(i + 1) times, except contact 0, which writes once to contact 1 and is named once.
  std::vector<Correspondence> rows = {row("c0@x.com", {"c1@x.com"}), row("", {"c0@x.com"})};
  for (int i = 1; i <= 60; ++i) {
    for (int k = 0; k < 2 * (i + 1); ++k) rows.push_back(row("", {"c" + std::to_string(i) + "@x.com"}));
  }
  const ContactGraph g = build_contact_graph(rows);
  // Counted before the cut to 60 nodes, so the dropped contact is still included.
  EXPECT_EQ(g.total_participants, 61u);
  ASSERT_EQ(g.nodes.size(), 60u);
  EXPECT_EQ(g.nodes.front().key, "c60@x.com");
  EXPECT_EQ(g.nodes.back().key, "c1@x.com");
  EXPECT_TRUE(g.edges.empty());  // the only edge touched the dropped contact
  // Contact 60 is named 2 × 61 = 122 times. Contact 0 has a volume of only 2, one sent and one
  // received, and is the one dropped.
  EXPECT_EQ(g.max_volume, 122u);
  EXPECT_EQ(g.nodes[0].position, (std::array<float, 2>{0.5f, 0.5f}));

  // A dense graph: every position stays inside the bounds.
  std::vector<Correspondence> dense;
  // Each of the 40 contacts writes to all 40, itself included, which gives 1600 rows and a link
  // between each pair.
  for (int a = 0; a < 40; ++a) {
    for (int b = 0; b < 40; ++b) dense.push_back(row("p" + std::to_string(a) + "@x", {"p" + std::to_string(b) + "@x"}));
  }
  for (const auto& node : build_contact_graph(dense).nodes) {
    for (const float c : node.position) {
      EXPECT_GE(c, 0.05f);
      EXPECT_LE(c, 0.95f);
    }
  }
  const std::vector<Correspondence> pair = {row("a@x", {"b@x"})};
  const ContactGraph two = build_contact_graph(pair);
  // Both have a volume of 1, so the lower key ranks first and takes the centre.
  EXPECT_EQ(two.nodes[0].position, (std::array<float, 2>{0.5f, 0.5f}));
  EXPECT_EQ(two.edges, (std::vector<ContactEdge>{{0, 1, 1}}));
  EXPECT_EQ(two, build_contact_graph(pair));  // every run lays out alike
}

TEST(SortRowsByOptionalDate, NewestFirstUndatedLastOutOfRangeSkipped) {
  const std::vector<Correspondence> rows = {row("a", {}, 10), row("b", {}), row("c", {}, 30), row("d", {}, 20),
                                            row("e", {}, 30)};
  std::string order;
  // Index 9 lies beyond the five rows and is skipped, while index 1 is given twice and kept twice.
  // Rows c and e share date 30 and keep the order given, so the result is c, e, d, a, b, b.
  for (const Correspondence& r : sort_rows_by_optional_date(rows, std::vector<std::uint64_t>{0, 1, 2, 3, 4, 9, 1})) {
    order += r.from;
  }
  EXPECT_EQ(order, "cedabb");
}

TEST(CommMapPayload, RoundTripsAndRefusesUnusableFiles) {
  const std::vector<Correspondence> rows = {{0, 0x20FA, "a \"q\"", {"b", "c"}, "s", std::nullopt},
                                            {3, 7, "", {"d"}, "", -5}};
  // The payload is a pair: the records, then the number of notes without correspondents.
  const shared::Json payload = shared::Json::array({comm_map_records(rows), 2});
  // The exact text is pinned, including the key order and the null written for a missing date;
  // 0x20FA is 8442.
  EXPECT_EQ(shared::dump_json_compact(payload),
            R"([[{"note_index":0,"rrv":8442,"from":"a \"q\"","to":["b","c"],"subject":"s","date_unix":null},)"
            R"({"note_index":3,"rrv":7,"from":"","to":["d"],"subject":"","date_unix":-5}],2])");
  // The second argument is the number of notes, so index 3 is the highest a record may carry here.
  auto read = read_comm_map_payload(payload, 4);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->rows, rows);
  EXPECT_EQ(read->without, 2u);
  // No rows must give an empty array, not null.
  EXPECT_EQ(comm_map_records({}).dump(), "[]");

  const auto parsed = [](const char* text) { return *shared::parse_json_strict(text); };
  const auto ok = read_comm_map_payload(
      parsed(R"([[{"extra":1,"subject":"","to":[],"from":"a","rrv":1,"note_index":0}],0])"), 4);
  ASSERT_TRUE(ok.ok());  // any key order, unknown keys ignored, date missing
  EXPECT_EQ(ok->rows[0].date_unix, std::nullopt);
  // In order: a missing subject, a recipient that is not text, an rrv one past 32 bits, a note
  // index equal to the note count, indices that go down, a date given as text, a third element,
  // and a count given as text.
  const char* unusable[] = {
      R"([[{"to":[],"from":"a","rrv":1,"note_index":0}],0])",
      R"([[{"subject":"","to":[1],"from":"a","rrv":1,"note_index":0}],0])",
      R"([[{"subject":"","to":[],"from":"a","rrv":4294967296,"note_index":0}],0])",
      R"([[{"subject":"","to":[],"from":"a","rrv":1,"note_index":4}],0])",
      R"([[{"subject":"","to":[],"from":"a","rrv":1,"note_index":1},{"subject":"","to":[],"from":"a","rrv":1,"note_index":0}],0])",
      R"([[{"subject":"","to":[],"from":"a","rrv":1,"note_index":0,"date_unix":"x"}],0])",
      R"([[],0,0])",
      R"([[],"0"])",
  };
  // The payload is printed on failure, since the loop alone would not show which case was
  // accepted.
  for (const char* text : unusable) EXPECT_FALSE(read_comm_map_payload(parsed(text), 4).ok()) << text;
}

}  // namespace
