// evidence-run timeline and commmap over every corpus database: the CSV exhibit read back with
// Python's csv module, the contact graph with jq, and the cache entries under their names.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shared/format.hpp"
#include "shared/scan_cache.hpp"
#include "support/corpus.hpp"
#include "support/evidence_run.hpp"
#include "support/run_tool.hpp"
#include "support/temp_env.hpp"

namespace {

// At most 60 nodes, busiest first, and every edge joining two different listed nodes.
constexpr const char* kGraphCheck =
    "(.nodes | length) as $n | $n <= 60 and $n == ([.nodes[].key] | unique | length)"
    " and ([.nodes[] | .sent + .received] as $v | $v == ($v | sort | reverse))"
    " and all(.edges[]; .first < $n and .second < $n and .first != .second and .count > 0)"
    " and .total_participants >= $n";

// sha256sum prints 64 hex digits and then the file name, so the cut keeps the digest alone. Using
// an outside tool means the cache names below are checked against a digest the program did not
// compute itself.
std::string sha256_of_file(const std::filesystem::path& path) {
  const auto out = test_support::run_tool("/usr/bin/sha256sum", {path.string()});
  return out.standard_output.substr(0, 64);
}

TEST(EvidenceRunCorrespondence, EveryCorpusFileGivesAReadableExhibitAndGraph) {
  REQUIRE_CORPUS(corpus);
  test_support::ScratchHome home;
  const char* source = std::getenv("TARNWICK_SOURCE_DIR");
  // Building a std::string from a null pointer is undefined, so an unset variable has to end the
  // test first.
  ASSERT_NE(source, nullptr);
  const std::string csv_check = std::string(source) + "/src/correspondence/tests/check_timeline_csv.py";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::filesystem::path path = entry.path();
    if (path.extension() != ".nsf" && path.extension() != ".ntf") continue;
    const std::string name = path.filename().string();
    // Each database gets its own output folder, so one file's exhibit cannot be mistaken for
    // another's.
    const std::filesystem::path out = home.root() / name;

    const auto timeline = test_support::run_evidence_run({"timeline", path.string(), out.string()});
    if (timeline.exit_code != 0) continue;  // not a database that enumerates
    ++files;
    ASSERT_EQ(timeline.rows.size(), 1u) << name;
    const auto& t = timeline.rows[0];
    // The script is handed the dated and outlier counts the run reported, so the CSV is compared
    // with the run's own figures.
    const auto csv = test_support::run_tool("/usr/bin/python3",
                                            {csv_check, (out / "timeline.csv").string(), t.at("dated"), t.at("outliers")});
    EXPECT_EQ(csv.exit_code, 0) << name << ": " << csv.standard_output;
    EXPECT_EQ(std::stoull(t.at("walked")), std::stoull(t.at("dated")) + std::stoull(t.at("undated"))) << name;

    const auto map = test_support::run_evidence_run({"commmap", path.string(), out.string(), "--docs-only"});
    ASSERT_EQ(map.exit_code, 0) << name << ": " << map.standard_error;
    // With -e, jq exits with 1 when the filter yields false, which turns the graph rules into an
    // exit code. Node totals of 9, 4, 4 pass the order rule and 4, 9 fail it; edge ends are
    // positions in the node list, so they must lie below its length.
    const auto jq = test_support::run_tool("/usr/bin/jq", {"-e", kGraphCheck, (out / "commmap.json").string()});
    EXPECT_EQ(jq.exit_code, 0) << name << ": " << jq.standard_output << jq.standard_error;
    const auto nodes = test_support::run_tool("/usr/bin/jq", {".nodes | length", (out / "commmap.json").string()});
    // jq ends its output with a newline, which stoull ignores after the digits.
    EXPECT_EQ(std::stoull(nodes.standard_output), std::stoull(map.rows.at(0).at("nodes"))) << name;

    const std::string sha = sha256_of_file(path);
    // The kind "x" is a filler: only the folder of the path is used.
    const auto folder = shared::make_scan_cache_path(sha, "x", "")->parent_path();
    EXPECT_TRUE(std::filesystem::exists(folder / (sha + ".timeline.ccad4d6c4a12e3cf.json"))) << name;
    // The options text is hashed and its first 16 hex digits become part of the file name, so a
    // change to that text or to the cut leaves older entries unfound.
    const std::string docs_key = shared::format_sha256_hex(shared::sha256("docs=1")).substr(0, 16);
    EXPECT_TRUE(std::filesystem::exists(folder / (sha + ".commmap." + docs_key + ".json"))) << name;
  }
  // Files whose timeline run fails are passed over above, so this keeps the test from passing on a
  // handful.
  EXPECT_GT(files, 20u);

  // All notes: the cache file the window reads for the default setting of a fresh run.
  const std::filesystem::path hfinn = corpus / "eviskum__MFAQS-notes__hfinn.nsf";
  // Run without --docs-only, unlike the loop above, so the entry is expected under a different
  // key.
  const auto all = test_support::run_evidence_run({"commmap", hfinn.string(), (home.root() / "all").string()});
  ASSERT_EQ(all.exit_code, 0) << all.standard_error;
  EXPECT_EQ(all.rows.at(0).at("records"), "1");
  EXPECT_EQ(all.rows.at(0).at("participants"), "6");
  const std::string sha = sha256_of_file(hfinn);
  EXPECT_TRUE(std::filesystem::exists(shared::make_scan_cache_path(sha, "x", "")->parent_path() /
                                      (sha + ".commmap.1566b1903f7ea2ee.json")));
}

}  // namespace
