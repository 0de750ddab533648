/*
 * Exercises the search panel's logic without drawing anything: tests fill a SearchPanelState by
 * hand, call the free functions that act on it, then compare fields, messages or exported text
 * exactly. The hit helper and finished_panel build the states that the listing and export tests
 * share. Listing runs in two steps: a test changes the filter or sort and raises listed_stale,
 * then refresh_listed rebuilds the index list that the export builders write from. Tests that
 * touch files work under a ScratchHome folder and write their fixtures there first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "search/search.hpp"
#include "shared/file_io.hpp"
#include "support/temp_env.hpp"

namespace {

using search::SearchHit;
using search::SearchPanelState;
using search::SortColumn;
using search::Surface;

// The five texts are positional: where, term, then the snippet's three parts, so sorting tests can
// leave the snippet nearly blank. note_index keeps its default because nothing here opens a note.
SearchHit hit(std::string where, std::string term, std::string before, std::string match, std::string after,
              Surface surface = Surface::Fields, std::uint32_t rrv = 0) {
  SearchHit h;
  h.where = std::move(where);
  h.term = std::move(term);
  h.snippet = {std::move(before), std::move(match), std::move(after)};
  h.surface = surface;
  h.rrv = rrv;
  return h;
}

TEST(QueryHistory, RecordingAndLabels) {
  search::QueryHistory history;
  // Traced newest first: the second "acme" moves to the front instead of repeating, "acme " counts
  // as the same query, the blank one is dropped, and "Acme" is a separate entry because case
  // matters here.
  for (const char* q : {"acme", "invoice", "acme", "acme ", "  ", "Acme"}) search::record_query(history, q);
  EXPECT_EQ(history, (search::QueryHistory{"Acme", "acme", "invoice"}));
  // The 21 new queries q0 to q20 overflow the cap of 20, so q0 and the three older entries fall
  // off the back and q1 becomes the oldest.
  for (int i = 0; i < 21; ++i) search::record_query(history, "q" + std::to_string(i));
  EXPECT_EQ(history.size(), 20u);
  EXPECT_EQ(history.front(), "q20");
  EXPECT_EQ(history.back(), "q1");

  EXPECT_EQ(search::history_label("acme ltd\ninvoice 88213\npayroll"), "acme ltd (+2 more terms)");
  // The comma separates terms but the bar does not: the terms are "a" and "b|c", hence one more.
  // The label still shows the whole first line, not just its first term.
  EXPECT_EQ(search::history_label("a,b|c"), "a,b|c (+1 more terms)");
  EXPECT_EQ(search::history_label(std::string(60, 'x')), std::string(48, 'x') + "...");
  EXPECT_EQ(search::history_label(std::string(48, 'x')), std::string(48, 'x'));
  // The two accented letters take two bytes each, so the first word and its blank are 4 characters
  // in 6 bytes. With 44 more that makes the 48 kept; cutting by bytes would keep only 42.
  EXPECT_EQ(search::history_label("\xC3\xA9t\xC3\xA9 " + std::string(50, 'y')),
            "\xC3\xA9t\xC3\xA9 " + std::string(44, 'y') + "...")
      << "48 characters, not bytes";
}

TEST(SearchStart, IgnoredRefusedOrFailedStarts) {
  SearchPanelState state;
  search::SearchData none;
  state.query_text = "   ";
  search::start_search(state, none);
  EXPECT_FALSE(state.error.has_value()) << "a blank query does not start";

  // Turning off these three is enough to stop a start, although archive contents stays at its
  // default. Neither this case nor the blank query reports the missing file, so both are decided
  // before the evidence is looked at.
  state.query_text = "acme";
  state.surfaces.fields = state.surfaces.body = state.surfaces.attachment_names = false;
  search::start_search(state, none);
  EXPECT_FALSE(state.error.has_value()) << "no note surface: nothing happens";

  state.surfaces = {};
  search::start_search(state, none);
  EXPECT_EQ(state.error, "No file loaded.");

  search::SearchData loaded;
  // The bytes need not form a database: the evidence only has to be present for the start to get
  // as far as compiling the pattern.
  loaded.evidence = platform::make_file_bytes({1, 2, 3});
  state.hits.push_back(hit("a", "b", "", "", ""));
  state.mode = search::QueryMode::Regex;
  state.query_text = "(unclosed";
  search::start_search(state, loaded);
  EXPECT_TRUE(state.hits.empty()) << "results are reset before the compile error shows";
  ASSERT_TRUE(state.error.has_value());
  // Searching backwards from position 0 makes this a prefix test, so the wording that follows the
  // prefix is not pinned.
  EXPECT_EQ(state.error->rfind("invalid regex: ", 0), 0u);
  EXPECT_TRUE(state.history.empty()) << "a query that fails to compile is not recorded";
  EXPECT_FALSE(search::search_running(state));
}

TEST(PasteMerge, DuplicatesAreCountedNotAdded) {
  SearchPanelState state;
  state.mode = search::QueryMode::Regex;
  state.query_text = "Acme, invoice";
  // Comparison ignores case and includes terms added by the same paste: ACME and Invoice match the
  // box, and the second payroll matches the Payroll just added, giving 1 added and 3 duplicates.
  // The first spelling is kept, and the comma list is rewritten one term per line.
  state.paste_text = "ACME\nPayroll\npayroll\nInvoice";
  search::merge_pasted_terms(state);
  EXPECT_EQ(state.query_text, "Acme\ninvoice\nPayroll");
  EXPECT_EQ(state.paste_message, "1 term(s) added, 3 already in the list and not added twice");
  EXPECT_EQ(state.mode, search::QueryMode::KeywordList);
  EXPECT_TRUE(state.paste_text.empty());

  state.paste_text = "ledger";
  search::merge_pasted_terms(state);
  EXPECT_EQ(state.paste_message, "1 term(s) added");
}

TEST(KeywordFile, LoadReplacesTheBoxAndRefusesBadFiles) {
  test_support::ScratchHome home;
  const std::filesystem::path file = home.root() / "terms.txt";
  SearchPanelState state;
  state.query_text = "old\nterms";
  // The literal is split after the byte-order mark because a hex escape takes every hex digit that
  // follows, and the "a" of acme would become part of it. The content mixes CRLF, a comma and an
  // empty line, which together must yield three terms.
  ASSERT_TRUE(shared::replace_file_atomically(file, "\xEF\xBB\xBF" "acme ltd\r\ninvoice, payroll\n\n").ok());
  search::load_keyword_file(state, file);
  EXPECT_EQ(state.query_text, "acme ltd\ninvoice\npayroll") << "the byte-order mark is not part of the first term";
  EXPECT_EQ(state.list_status, "3 terms from " + file.string());
  EXPECT_FALSE(state.error.has_value());

  struct Bad {
    const char* name;
    std::string bytes;
    bool create;
  };
  // 0xFF cannot occur in UTF-8, and one byte more than the cap is the smallest size that must be
  // refused. The last entry is never created on disk.
  const Bad bad[] = {
      {"not UTF-8", "acme\xFF\xFE", true},
      {"over the cap", std::string(search::keyword_file_cap + 1, 'a'), true},
      {"missing", "", false},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    const std::filesystem::path bad_file = home.root() / (std::string(b.name) + ".txt");
    if (b.create) {
      ASSERT_TRUE(shared::replace_file_atomically(bad_file, b.bytes).ok());
    }
    // Clearing the error first proves that the one checked below comes from this load and not from
    // the previous case.
    state.error.reset();
    search::load_keyword_file(state, bad_file);
    ASSERT_TRUE(state.error.has_value());
    EXPECT_EQ(state.error->rfind("read terms file: ", 0), 0u) << *state.error;
    EXPECT_EQ(state.query_text, "acme ltd\ninvoice\npayroll") << "the box is untouched";
  }
}

TEST(ResultsList, FilterAndSort) {
  SearchPanelState state;
  state.hits = {hit("b", "Acme", "x", "acme", " tail WORD"), hit("A", "acme", "", "acme", ""),
                hit("a", "invoice", "", "invoice", "", Surface::Body, 5)};
  // The results are indices into hits, not copies. Only hit 0 has the word, in the text after its
  // match, so the filter reads the snippet too and ignores case.
  EXPECT_EQ(search::filter_search_hits(state.hits, "WORD"), std::vector<std::size_t>{0});
  EXPECT_EQ(search::filter_search_hits(state.hits, "word"), std::vector<std::size_t>{0});
  EXPECT_EQ(search::filter_search_hits(state.hits, ""), (std::vector<std::size_t>{0, 1, 2}));

  struct Case {
    SortColumn column;
    bool ascending;
    std::vector<std::size_t> listed;
  };
  // Descending is the exact reverse of ascending, ties included: A and a compare equal, so Field
  // gives 1, 2, 0 and then 0, 2, 1. Note descending puts rrv 5 first and then the two zeros as 1,
  // 0. Found keeps the found order even with ascending off.
  const Case cases[] = {
      {SortColumn::Field, true, {1, 2, 0}},  // A, a, b: equal keys in found order
      {SortColumn::Field, false, {0, 2, 1}},
      {SortColumn::Found, false, {0, 1, 2}},
      {SortColumn::Term, true, {0, 1, 2}},
      {SortColumn::Surface, true, {2, 0, 1}},  // BODY before FIELD
      {SortColumn::Note, false, {2, 1, 0}},
  };
  for (const Case& c : cases) {
    state.sort_column = c.column;
    state.sort_ascending = c.ascending;
    // The sort fields are written directly here, so the test must raise the flag itself for
    // refresh_listed to rebuild the list.
    state.listed_stale = true;
    search::refresh_listed(state);
    EXPECT_EQ(state.listed, c.listed) << static_cast<int>(c.column) << (c.ascending ? " asc" : " desc");
  }
  const std::vector<SearchHit> tags = {hit("", "", "", "", "", Surface::CarvedCandidates),
                                       hit("", "", "", "", "", Surface::AttachmentNames)};
  EXPECT_TRUE(search::compare_search_hits(SortColumn::Surface, tags, 1, 0)) << "ATTACH before CARVED";
}

TEST(ArchiveCoverageSentence, Examples) {
  EXPECT_EQ(search::describe_archive_coverage({}), "No archive attachments were encountered.");
  // The counts add up: 7 searched, 2 encrypted and 1 not text make the 10 present. Reasons with a
  // zero count are left out of the sentence.
  search::ArchiveCoverage c;
  c.archives_opened = 1;
  c.members_present = 10;
  c.members_searched = 7;
  c.members_encrypted = 2;
  c.members_not_text = 1;
  EXPECT_EQ(search::describe_archive_coverage(c),
            "1 archive(s) opened, 10 member(s) present, 7 searched. NOT searched: 2 encrypted, 1 not text. An "
            "unsearched member is not an absence of evidence: nothing here says those members do not contain the "
            "query.");
  // The values are positional, so reordering or inserting fields in ArchiveCoverage changes what
  // this case means. All 5 members were searched, yet the closing caution remains because of the
  // capped read and the archives not fully covered.
  search::ArchiveCoverage all{2, 1, 5, 5, 1, 0, 0, 0, 0, 1, 1};
  EXPECT_EQ(search::describe_archive_coverage(all),
            "2 archive(s) opened, 5 member(s) present, 5 searched. 1 member(s) were read only up to the 1048576-byte "
            "cap, so a match past that point would not be found. 1 archive(s) could not be opened and were not "
            "searched at all. 1 archive(s) had more than 2000 members; the rest were not enumerated. 1 archive(s) hit "
            "the whole-archive read budget. An unsearched member is not an absence of evidence: nothing here says "
            "those members do not contain the query.");
}

// A panel after a finished search of 40 hits, filtered to 3.
SearchPanelState finished_panel() {
  SearchPanelState state;
  // The first three rows get rrv 0x20FA to 0x20FC and a where text with a comma, which forces
  // quoting in CSV. The box text differs from last_query so that an export shows which of the two
  // it used.
  for (int i = 0; i < 40; ++i) {
    state.hits.push_back(hit(i < 3 ? "Subject, Re" : "Body", "acme", "pay ", "ACME", " now", Surface::Fields,
                             0x20FA + static_cast<std::uint32_t>(i)));
  }
  state.filter_text = "subject";
  state.listed_stale = true;
  search::refresh_listed(state);
  state.last_query = "acme";
  state.query_text = "edited afterwards";
  state.notes_scanned = 12;
  state.surfaces.records = false;
  return state;
}

TEST(FindingsExport, CsvAndJsonLines) {
  SearchPanelState state = finished_panel();
  // The line break in the path must come out escaped, otherwise the rest of the path would start a
  // line of its own among the "#" header lines.
  const search::FindingsExportContext context{"/cases/mail\nbox.nsf", std::string(64, 'a'), false};
  const std::string csv = search::build_findings_csv(state, context);
  EXPECT_EQ(csv,
            "# tool,tarnwick-rid-azorad 1.2.89\n"
            "# source,/cases/mail\\nbox.nsf\n"
            "# source_sha256," + std::string(64, 'a') + "\n"
            "# query,acme\n"
            "# mode,Phrase,Any term\n"
            "# surfaces,fields+body+attachment-names+archive-contents\n"
            "# notes_scanned,12\n"
            "# result_cap_reached,false\n"
            "# findings_exported,3\n"
            "# archive_coverage,No archive attachments were encountered.\n"
            "rrv,note_class,surface,where,term,snippet\n"
            "0x000020FA,0x0000,FIELD,\"Subject, Re\",acme,pay ACME now\n"
            "0x000020FB,0x0000,FIELD,\"Subject, Re\",acme,pay ACME now\n"
            "0x000020FC,0x0000,FIELD,\"Subject, Re\",acme,pay ACME now\n");

  const std::string jsonl = search::build_findings_jsonl(state, context);
  // ordered_json keeps keys in the order they were parsed, so the dumps below also pin the key
  // order; the plain json type would sort them.
  std::vector<nlohmann::ordered_json> lines;
  std::size_t start = 0;
  // Only text ended by a newline is collected, so a count of 4, one search record plus three hits,
  // also proves that the last line is terminated.
  for (std::size_t end; (end = jsonl.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(nlohmann::ordered_json::parse(jsonl.substr(start, end - start)));
  }
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].dump(),
            R"({"record":"search","tool":"tarnwick-rid-azorad 1.2.89","source":"/cases/mail\nbox.nsf","source_sha256":")" +
                std::string(64, 'a') +
                R"(","query":"acme","mode":"Phrase","match_mode":"Any term","surfaces":"fields+body+attachment-names+archive-contents","notes_scanned":12,"result_cap_reached":false,"findings_exported":3,"archive_coverage":"No archive attachments were encountered."})");
  EXPECT_EQ(lines[1].dump(),
            R"({"record":"hit","rrv":"0x000020FA","note_class":"0x0000","surface":"FIELD","where":"Subject, Re","term":"acme","snippet":"pay ACME now","matched":"ACME"})");

  // A filter hiding every row, during a run with no finished search yet: header lines only, the box's query.
  state.filter_text = "nothing matches";
  state.listed_stale = true;
  search::refresh_listed(state);
  state.last_query.reset();
  state.mode = search::QueryMode::KeywordList;
  state.all_terms = true;
  const std::string empty = search::build_findings_csv(state, context);
  EXPECT_NE(empty.find("# query,edited afterwards\n"), std::string::npos);
  EXPECT_NE(empty.find("# mode,Keyword list,All terms\n"), std::string::npos);
  EXPECT_NE(empty.find("# findings_exported,0\n"), std::string::npos);
  const std::string header_row = "\nrrv,note_class,surface,where,term,snippet\n";
  EXPECT_EQ(empty.substr(empty.size() - header_row.size()), header_row);
}

TEST(FindingsExport, FormatFollowsTheExtension) {
  using search::FindingsFormat;
  // Case is ignored and only the file name's own extension counts: the dot in "dir.v2" is part of
  // a folder, and ".csv" is a name without an extension, which falls to CSV like "findings".
  const std::pair<const char*, FindingsFormat> cases[] = {
      {"out.JSON", FindingsFormat::JsonLines}, {"out.jsonl", FindingsFormat::JsonLines},
      {"out.txt", FindingsFormat::JsonLines},  {"out.CSV", FindingsFormat::Csv},
      {"findings", FindingsFormat::Csv},       {".csv", FindingsFormat::Csv},
      {"dir.v2/out", FindingsFormat::Csv},
  };
  for (const auto& [name, format] : cases) EXPECT_EQ(search::findings_format_for(name), format) << name;
}

TEST(FindingsExport, WritesThroughARenameAndNeverOverTheEvidence) {
  test_support::ScratchHome home;
  const std::filesystem::path evidence = home.root() / "evidence.nsf";
  ASSERT_TRUE(shared::replace_file_atomically(evidence, "evidence bytes").ok());
  SearchPanelState state = finished_panel();
  search::SearchData data;
  data.evidence_path = evidence;
  // Exporting onto the evidence path must be refused before anything is written, so the file is
  // read back to show its bytes unchanged. The outcome is both returned and kept in export_status.
  const auto refused = search::export_listed_findings(state, data, evidence);
  EXPECT_FALSE(refused.written);
  EXPECT_EQ(*shared::read_whole_file(evidence, 100), "evidence bytes");
  EXPECT_EQ(state.export_status, refused);

  const std::filesystem::path out = home.root() / "findings.jsonl";
  const auto written = search::export_listed_findings(state, data, out);
  EXPECT_TRUE(written.written);
  EXPECT_EQ(written.text, out.string());
  EXPECT_EQ(shared::read_whole_file(out, 1 << 20)->rfind("{\"record\":\"search\"", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(out.string() + ".tmp"));

  // Folders cannot be created under /proc, so this write fails whatever rights the test runs with.
  const auto failed = search::export_listed_findings(state, data, "/proc/no/such/folder/x.csv");
  EXPECT_FALSE(failed.written);
  EXPECT_EQ(failed.text.rfind("write findings: ", 0), 0u);
}

}  // namespace
