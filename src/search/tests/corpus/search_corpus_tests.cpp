// The search as evidence-run runs it over the real databases, its exports read back by Python's
// csv and json modules and the evidence hash checked with sha256sum.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/corpus.hpp"
#include "support/evidence_run.hpp"
#include "support/run_tool.hpp"
#include "support/temp_env.hpp"

namespace {

using Json = nlohmann::json;
using Row = std::vector<std::string>;

// What one run leaves to check: the summary row that the tool reported and the exports as Python
// read them. If the run gives no single summary row, read stays null, which the is_object checks
// catch.
struct Exports {
  std::map<std::string, std::string> summary;
  Json read;  // what read_findings.py found
};

// Each test gets a fresh fixture, so the scratch home and the run counter are not shared between
// tests. A test calls search for each run it needs and then compares the results, as whole rows or
// by rrv.
class SearchCorpus : public ::testing::Test {
 protected:
  // Runs the tool, keeps its summary row, then has Python read both export files back into one
  // JSON value. Failures are recorded without stopping the calling test, because the fatal
  // assertions cannot be used in a function that returns a value.
  Exports search(const std::filesystem::path& database, std::vector<std::string> options) {
    // The counter goes up before it is used, so the first run writes to out1 and the second to
    // out2, and a test can hold several runs without one overwriting another.
    const std::filesystem::path out = home_.root() / ("out" + std::to_string(++runs_));
    std::vector<std::string> arguments = {"search", database.string(), out.string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const auto result = test_support::run_evidence_run(arguments);
    EXPECT_EQ(result.exit_code, 0) << result.standard_error;
    Exports exports;
    if (result.rows.size() != 1) {
      ADD_FAILURE() << "expected one summary row";
      return exports;
    }
    exports.summary = result.rows[0];
    const std::filesystem::path script =
        std::filesystem::path(std::getenv("TARNWICK_SOURCE_DIR")) / "src/search/tests/corpus/read_findings.py";
    const auto read = test_support::run_tool("/usr/bin/python3", {script.string(), (out / "findings.csv").string(),
                                                                  (out / "findings.jsonl").string()});
    EXPECT_EQ(read.exit_code, 0) << read.standard_error;
    // Output that is not JSON gives a discarded value instead of an exception, and is_object is
    // false for it too.
    exports.read = Json::parse(read.standard_output, nullptr, false);
    return exports;
  }

  // The first value of a row is the rrv. A note with several hits appears once in the set, which
  // makes this a list of notes and not of findings.
  static std::set<std::string> rrvs(const Exports& exports) {
    std::set<std::string> out;
    for (const auto& row : exports.read["csv_rows"]) out.insert(row[0].get<std::string>());
    return out;
  }

  // The tests compare these with rows of three values (rrv, surface, where), fewer than the six
  // columns in the CSV header. As a set it ignores order and merges equal rows, so a count has to
  // be checked separately.
  static std::set<Row> rows(const Exports& exports) {
    std::set<Row> out;
    for (const auto& row : exports.read["csv_rows"]) out.insert(row.get<Row>());
    return out;
  }

  test_support::ScratchHome home_;
  int runs_ = 0;
};

// The digest is the first 64 characters printed; the file name follows it.
std::string sha256sum(const std::filesystem::path& file) {
  const auto out = test_support::run_tool("/usr/bin/sha256sum", {file.string()});
  return out.standard_output.substr(0, 64);
}

TEST_F(SearchCorpus, ExportsReadBackAndAgree) {
  REQUIRE_CORPUS(corpus);
  for (const char* name : {"Leyrer-PNP__domino-c-api-samples__hfinn.nsf", "eviskum__MFAQS-notes__discuss.nsf",
                           "Leyrer-PNP__domino-c-api-samples__attachment.nsf",
                           "HCL-TECH-SOFTWARE__domino-notebook-ntf__DE-notebook12.ntf"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path database = corpus / name;
    const Exports e = search(database, {"--query", "the"});
    const Json& read = e.read;
    ASSERT_TRUE(read.is_object());
    // Ten lines for the ten keys listed next. JSON arrays compare in order, so a comment line that
    // is added, dropped or moved breaks one or both of these checks.
    EXPECT_EQ(read["comment_lines"], 10);
    EXPECT_EQ(read["comment_keys"],
              Json::parse(R"(["tool","source","source_sha256","query","mode","surfaces","notes_scanned",)"
                          R"("result_cap_reached","findings_exported","archive_coverage"])"));
    EXPECT_EQ(read["header"], Json::parse(R"(["rrv","note_class","surface","where","term","snippet"])"));
    const std::string hash = sha256sum(database);
    EXPECT_EQ(read["csv_values"]["source_sha256"], hash);
    EXPECT_EQ(read["json_header"]["source_sha256"], hash);
    EXPECT_EQ(e.summary.at("sha256"), hash);
    const std::string hits = e.summary.at("hits");
    EXPECT_EQ(std::to_string(read["csv_rows"].size()), hits);
    EXPECT_EQ(read["csv_values"]["findings_exported"], hits);
    // Dumping a JSON number gives bare digits while a string would keep its quotes, so this also
    // checks that the header stores the count as a number.
    EXPECT_EQ(read["json_header"]["findings_exported"].dump(), hits);
    EXPECT_EQ(read["json_rows"], read["csv_rows"]);
    EXPECT_EQ(read["json_header"]["notes_scanned"].dump(), e.summary.at("notes_scanned"));
    // Equal counts show that the scan passed over no note.
    EXPECT_EQ(e.summary.at("notes_scanned"), e.summary.at("notes_total"));
    EXPECT_EQ(read["json_header"]["query"], "the");
  }
}

// The bodies of an ODS 17 database (stored without a type word) are searched: a word that only two
// bodies hold is found in both, on the body surface.
TEST_F(SearchCorpus, OlderBodiesAreSearched) {
  REQUIRE_CORPUS(corpus);
  const Exports e = search(corpus / "eviskum__MFAQS-notes__NotesCPP201-ftsearch.nsf", {"--query", "spreadsheet"});
  ASSERT_TRUE(e.read.is_object());
  EXPECT_EQ(rows(e), (std::set<Row>{{"0x0000211A", "BODY", "$Body"}, {"0x0000211E", "BODY", "$Body"}}));
}

// Two discussion documents keep their Body inside their own record, a few bytes past the summary
// values: the opening words of each body are found on the body surface, in that document.
TEST_F(SearchCorpus, BodiesKeptInsideTheirRecordAreSearched) {
  REQUIRE_CORPUS(corpus);
  const std::pair<const char*, const char*> cases[] = {{"It should allow Edit as an option", "0x000020FA"},
                                                       {"I would like to be able to select multiple icons", "0x000020FE"}};
  for (const auto& [phrase, rrv] : cases) {
    SCOPED_TRACE(phrase);
    // The set must equal one row exactly, so a match in another document or under another item
    // name would fail too.
    const Exports e = search(corpus / "eviskum__MFAQS-notes__discuss.nsf", {"--query", phrase, "--surfaces", "body"});
    ASSERT_TRUE(e.read.is_object());
    EXPECT_EQ(rows(e), (std::set<Row>{{rrv, "BODY", "$Body"}}));
  }
}

// A phrase that runs across changes of emphasis inside one paragraph (plain, then italic, then
// plain again) is found in the body, and only there.
TEST_F(SearchCorpus, APhraseAcrossEmphasisChangesIsFound) {
  REQUIRE_CORPUS(corpus);
  const Exports e = search(corpus / "eviskum__MFAQS-notes__discuss.nsf",
                           {"--query", "ignore the word this occurrence only", "--surfaces", "fields,body"});
  ASSERT_TRUE(e.read.is_object());
  const std::set<Row> found = rows(e);
  // This must be fatal, since the lines below read the first element.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.begin()->at(0), "0x00002102");
  EXPECT_EQ(found.begin()->at(1), "BODY");
}

// The all-terms result is checked against two single-term searches: a note belongs in it when both
// found it. If "the" is in notes A and B and "to" in B and C, the combined search must give B
// alone.
TEST_F(SearchCorpus, AllTermsFindsTheNotesBothPhrasesFind) {
  REQUIRE_CORPUS(corpus);
  for (const char* name : {"eviskum__MFAQS-notes__discuss.nsf", "Leyrer-PNP__domino-c-api-samples__hfinn.nsf",
                           "eviskum__MFAQS-notes__hfinn.nsf"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path database = corpus / name;
    const std::vector<std::string> surfaces = {"--surfaces", "fields,body,attachment-names,archive-contents"};
    // The options are taken by value, so adding the surfaces does not touch the caller's list. All
    // three runs must cover the same surfaces, or the intersection would not be comparable.
    auto run = [&](std::vector<std::string> options) {
      options.insert(options.end(), surfaces.begin(), surfaces.end());
      return search(database, options);
    };
    const Exports first = run({"--query", "the"});
    const Exports second = run({"--query", "to"});
    const std::filesystem::path terms = home_.root() / "terms.txt";
    // One term to a line. Opening the stream truncates the file, so each database starts from the
    // same two terms.
    std::ofstream(terms) << "the\nto\n";
    const Exports both = run({"--terms-file", terms.string(), "--all-terms"});
    // A capped list could lack notes that the intersection holds, so the comparison needs a
    // complete one.
    ASSERT_EQ(both.summary.at("cap_reached"), "false");
    std::set<std::string> expected;
    const auto a = rrvs(first);
    const auto b = rrvs(second);
    // set_intersection needs sorted input, which std::set provides, and an inserter because a set
    // has no push_back.
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(expected, expected.end()));
    // Two empty sets would be equal and prove nothing.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(rrvs(both), expected);
    EXPECT_EQ(both.read["csv_values"]["mode"], "Keyword list");
  }
}

// The word has no special characters, so as a pattern it matches just itself and both modes must
// agree.
TEST_F(SearchCorpus, RegexOfAPlainWordFindsWhatThePhraseFinds) {
  REQUIRE_CORPUS(corpus);
  for (const char* name : {"eviskum__MFAQS-notes__discuss.nsf", "Leyrer-PNP__domino-c-api-samples__hfinn.nsf"}) {
    SCOPED_TRACE(name);
    const Exports phrase = search(corpus / name, {"--query", "meeting"});
    const Exports regex = search(corpus / name, {"--query", "meeting", "--mode", "regex"});
    EXPECT_EQ(rows(regex), rows(phrase));
    // Equal sets can hide repeated rows, so the hit counts are compared as well.
    EXPECT_EQ(regex.summary.at("hits"), phrase.summary.at("hits"));
  }
}

}  // namespace
