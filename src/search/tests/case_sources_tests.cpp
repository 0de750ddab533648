// Case registers: the file form, the path, the report sentences, and loading and writing around
// reports, checked against files on disk in a private application data folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "search/case_sources.hpp"
#include "shared/file_io.hpp"
#include "support/run_tool.hpp"
#include "support/temp_env.hpp"

namespace search {
namespace {

const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');
const std::string kHashC(64, 'c');

Source source(const std::string& sha, std::vector<std::string> paths, std::string first, std::uint32_t opens = 1) {
  Source s;
  s.sha256 = sha;
  s.paths = std::move(paths);
  s.size_bytes = 1024;
  s.first_seen_utc = first;
  s.last_seen_utc = first;
  s.times_opened = opens;
  return s;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CaseRegisterPath, NamedByTheTrimmedLowerCasedReference) {
  test_support::ScratchHome home;
  const auto plain = make_case_register_path("case-17");
  const auto spaced = make_case_register_path("  Case-17");
  ASSERT_TRUE(plain && spaced);
  EXPECT_EQ(*plain, *spaced);
  EXPECT_NE(*make_case_register_path("Case-17."), *plain);
  EXPECT_EQ(plain->parent_path(), home.app_data() / "nsf-cases");
  // The file name is the start of the reference's SHA-256 as sha256sum computes it.
  const auto digest = test_support::run_tool("/bin/sh", {"-c", "printf '%s' case-17 | /usr/bin/sha256sum"});
  EXPECT_EQ(plain->filename().string(), digest.standard_output.substr(0, 32) + ".json");
  EXPECT_FALSE(make_case_register_path(" \t\u3000"));
}

TEST(CaseRegisterPath, NoneWithoutAnApplicationDataFolder) {
  test_support::ScratchHome home;
  for (const char* name : {"APPDATA", "XDG_DATA_HOME", "HOME"}) ::unsetenv(name);
  EXPECT_FALSE(make_case_register_path("case-17"));
}

TEST(CaseRegisterText, SentencesNamesAndCoverage) {
  Register reg{1, "Acme v. Roe", {}};
  EXPECT_EQ(summarize_case_register(reg), "No databases have been registered under this case reference.");
  EXPECT_TRUE(list_sources_by_first_seen(reg).empty());
  for (const auto& sha : {kHashA, kHashB, kHashC}) reg.sources[sha] = source(sha, {}, "2024-01-01T00:00:00+00:00");
  reg.sources[kHashA].coverage.enumerated = true;
  reg.sources[kHashB].coverage.enumerated = true;
  EXPECT_EQ(summarize_case_register(reg),
            "3 database(s) opened under case \"Acme v. Roe\", of which 1 were opened but never enumerated. An "
            "unexamined source is part of this matter and nothing here says what it contains.");
  reg.sources[kHashC].coverage.enumerated = true;
  EXPECT_EQ(summarize_case_register(reg), "3 database(s) opened under case \"Acme v. Roe\", all of which were enumerated.");

  EXPECT_EQ(describe_coverage({}), "opened, nothing examined");
  EXPECT_EQ(describe_coverage({true, false, false, false, true}), "enumerated, reported");
  EXPECT_EQ(describe_coverage({true, true, true, true, true}), "enumerated, searched, attachments scanned, carved, reported");

  struct Named {
    std::vector<std::string> paths;
    std::string sha, name;
  };
  for (const Named& c : {Named{{"D:\\a\\x.nsf", "E:\\copies\\y.nsf"}, kHashA, "y.nsf"}, Named{{}, "abc", "abc"},
                         Named{{}, kHashA, kHashA.substr(0, 16)}, Named{{"/evidence/mail.nsf"}, kHashA, "mail.nsf"},
                         Named{{"C:\\"}, kHashA, "C:\\"}, Named{{"/cases/.."}, kHashA, "/cases/.."}}) {
    EXPECT_EQ(make_source_display_name(source(c.sha, c.paths, "")), c.name);
  }
}

TEST(CaseRegisterText, SourcesOldestFirstWithTiesInKeyOrder) {
  Register reg;
  reg.sources[kHashC] = source(kHashC, {}, "2024-01-01T00:00:00+00:00");
  reg.sources[kHashB] = source(kHashB, {}, "2024-01-01T00:00:00.5+00:00");
  reg.sources[kHashA] = source(kHashA, {}, "2024-01-01T00:00:00+00:00");
  const auto listed = list_sources_by_first_seen(reg);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]->sha256, kHashA);
  EXPECT_EQ(listed[1]->sha256, kHashC);
  EXPECT_EQ(listed[2]->sha256, kHashB);
}

constexpr const char* kGolden = R"({
  "format_version": 1,
  "case_ref": "case \"17\"",
  "sources": {
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa": {
      "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      "paths": [
        "/evidence/\u00fcber\\mail.nsf"
      ],
      "size_bytes": 1024,
      "first_seen_utc": "2024-03-01T10:00:00.25+00:00",
      "last_seen_utc": "2024-03-01T10:00:00.25+00:00",
      "times_opened": 2,
      "notes": 5508,
      "withheld": 52,
      "coverage": {
        "enumerated": true,
        "searched": false,
        "attachments_scanned": false,
        "carved": false,
        "reported": true
      }
    },
    "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb": {
      "sha256": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
      "paths": [],
      "size_bytes": 1024,
      "first_seen_utc": "2024-01-01T00:00:00+00:00",
      "last_seen_utc": "2024-01-01T00:00:00+00:00",
      "times_opened": 1,
      "notes": null,
      "withheld": null,
      "coverage": {
        "enumerated": false,
        "searched": false,
        "attachments_scanned": false,
        "carved": false,
        "reported": false
      }
    }
  }
})";

Register golden_register() {
  Register reg{1, "case \"17\"", {}};
  Source a = source(kHashA, {"/evidence/\xC3\xBC" "ber\\mail.nsf"}, "2024-03-01T10:00:00.25+00:00", 2);
  a.notes = 5508;
  a.withheld = 52;
  a.coverage.enumerated = true;
  a.coverage.reported = true;
  reg.sources[kHashA] = a;
  reg.sources[kHashB] = source(kHashB, {}, "2024-01-01T00:00:00+00:00");
  return reg;
}

TEST(CaseRegisterFile, ByteExactFormReadBackByAnIndependentReader) {
  std::string golden = kGolden;
  // The golden text spells the non-ASCII letter as an escape for readability; the file holds UTF-8.
  golden.replace(golden.find("\\u00fc"), 6, "\xC3\xBC");
  const std::string written = serialize_case_register(golden_register());
  EXPECT_EQ(written, golden);
  EXPECT_EQ(*parse_case_register(written), golden_register());

  test_support::ScratchHome home;
  const auto file = home.root() / "register.json";
  ASSERT_TRUE(shared::replace_file_atomically(file, written));
  const auto tool = test_support::run_tool("/usr/bin/python3", {"-m", "json.tool", file.string()});
  EXPECT_EQ(tool.exit_code, 0) << tool.standard_error;
}

TEST(CaseRegisterFile, WhatMakesAFileUnusable) {
  const std::string coverage = R"({"enumerated":true,"searched":false,"attachments_scanned":false,"carved":false,"reported":false})";
  const std::string source_members = R"("sha256":"x","paths":["p"],"size_bytes":1,"first_seen_utc":"t","last_seen_utc":"t","times_opened":)";
  auto with_source = [&](const std::string& body) {
    return R"({"format_version":1,"case_ref":"c","sources":{"x":{)" + body + "}}}";
  };
  // Usable: notes and withheld missing read as none; the array form of every record; unknown keys.
  const auto without_counts = parse_case_register(with_source(source_members + "1,\"coverage\":" + coverage));
  ASSERT_TRUE(without_counts) << without_counts.error();
  EXPECT_FALSE(without_counts->sources.at("x").notes);
  EXPECT_FALSE(without_counts->sources.at("x").withheld);
  const auto arrays = parse_case_register(
      R"([1,"c",{"x":["x",["p"],1,"t","t",4294967295,7,1,[true,true,false,false,false]]}])");
  ASSERT_TRUE(arrays) << arrays.error();
  EXPECT_EQ(arrays->sources.at("x").times_opened, 4294967295u);
  EXPECT_EQ(arrays->sources.at("x").notes, 7u);
  EXPECT_TRUE(arrays->sources.at("x").coverage.searched);
  EXPECT_TRUE(parse_case_register(R"({"format_version":1,"case_ref":"c","sources":{},"examiner":"x"})"));

  for (const std::string& text : {
           with_source(source_members + "1"),                                             // no coverage
           with_source(source_members + "4294967296,\"coverage\":" + coverage),           // count out of range
           with_source(source_members + "-1,\"coverage\":" + coverage),                   // negative
           with_source(source_members + "1.5,\"coverage\":" + coverage),                  // not a whole number
           with_source(source_members + "1,\"notes\":\"7\",\"coverage\":" + coverage),    // wrong type
           std::string(R"({"format_version":2,"case_ref":"c","sources":{}})"),            // another version
           std::string(R"({"format_version":1,"case_ref":"c","case_ref":"d","sources":{}})"),  // repeated key
           with_source(source_members + "1,\"coverage\":{\"enumerated\":true,\"enumerated\":true,\"searched\":false,"
                                        "\"attachments_scanned\":false,\"carved\":false,\"reported\":false}"),
           std::string(R"({"format_version":1,"case_ref":"c","sources":{}} x)"),  // trailing content
           std::string("not json"),
       }) {
    EXPECT_FALSE(parse_case_register(text)) << text;
  }
}

TEST(CaseRegisterMerge, PathsTimesCountsAndFlags) {
  Register base;
  Source stored = source(kHashA, {"A"}, "2024-01-02T00:00:00+00:00", 3);
  stored.last_seen_utc = "2024-01-05T00:00:00+00:00";
  stored.notes = 10;
  stored.withheld = 1;
  stored.coverage.searched = true;
  base.sources[kHashA] = stored;

  Source session = source(kHashA, {"B", "A"}, "2024-01-03T00:00:00+00:00", 2);
  session.last_seen_utc = "2024-01-06T00:00:00+00:00";
  session.size_bytes = 99;
  session.coverage.carved = true;
  merge_source(base, session);
  const Source& merged = base.sources.at(kHashA);
  EXPECT_EQ(merged.paths, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(merged.first_seen_utc, "2024-01-02T00:00:00+00:00");
  EXPECT_EQ(merged.last_seen_utc, "2024-01-06T00:00:00+00:00");
  EXPECT_EQ(merged.times_opened, 5u);
  EXPECT_EQ(merged.notes, 10u);  // the session enumerated nothing: the stored counts stay
  EXPECT_EQ(merged.size_bytes, 1024u);
  EXPECT_TRUE(merged.coverage.searched);
  EXPECT_TRUE(merged.coverage.carved);

  Source many = source(kHashA, {}, "2024-01-03T00:00:00+00:00", 4294967295u);
  many.notes = 12;
  many.withheld = 0;
  merge_source(base, many);
  EXPECT_EQ(base.sources.at(kHashA).times_opened, 4294967295u);
  EXPECT_EQ(base.sources.at(kHashA).notes, 12u);
  EXPECT_EQ(base.sources.at(kHashA).withheld, 0u);

  merge_source(base, source(kHashB, {"C"}, "2024-02-01T00:00:00+00:00", 2));
  EXPECT_EQ(base.sources.at(kHashB).times_opened, 2u);
}

// A run that opened evidence A (enumerated) and keeps the report view's register state.
struct ExaminationRun {
  test_support::ScratchHome home;
  Register session;
  ReportRegisterState state;
  EvidenceWork work;

  ExaminationRun() {
    open(kHashA, "/cases/custodian-1/mail.nsf");
    work.evidence_sha256 = kHashA;
  }
  void open(const std::string& sha, const std::string& path) {
    register_open_in_session(session, {sha, path, 4096, "2024-05-01T09:00:00+00:00", std::make_pair(120u, 3u)});
  }
  std::optional<RegisterWriteOutcome> report(std::string_view typed) {
    load_report_register(state, typed, session, work);
    work.reported = true;
    return write_case_register(state, state.shown->second, session, work);
  }
  Register stored(std::string_view reference) {
    return *parse_case_register(read_file(*make_case_register_path(reference)));
  }
};

TEST(CaseRegisterUpdates, FirstReportWritesTheSourceEnumeratedAndReported) {
  ExaminationRun run;
  const auto outcome = run.report("  Case-17 ");
  ASSERT_TRUE(outcome && outcome->written) << (outcome ? outcome->detail : "");
  EXPECT_EQ(outcome->target, make_case_register_path("case-17")->string());
  EXPECT_EQ(outcome->detail, "1 database(s) opened under case \"Case-17\", all of which were enumerated.");
  const Register reg = run.stored("case-17");
  EXPECT_EQ(reg.case_ref, "Case-17");
  const Source& a = reg.sources.at(kHashA);
  EXPECT_EQ(a.times_opened, 1u);
  EXPECT_EQ(a.paths, std::vector<std::string>{"/cases/custodian-1/mail.nsf"});
  EXPECT_EQ(a.notes, 120u);
  EXPECT_EQ(a.withheld, 3u);
  EXPECT_TRUE(a.coverage.enumerated && a.coverage.reported);
  EXPECT_FALSE(std::filesystem::exists(make_case_register_path("case-17")->string() + ".tmp"));
}

TEST(CaseRegisterUpdates, ThisRunsOpensAreCountedOnceHoweverOftenTheRegisterIsLoaded) {
  ExaminationRun run;
  run.open(kHashA, "/copies/mail.nsf");
  ASSERT_TRUE(run.report("case-17")->written);
  const Register first = run.stored("case-17");
  EXPECT_EQ(first.sources.at(kHashA).times_opened, 2u);
  EXPECT_EQ(first.sources.at(kHashA).paths,
            (std::vector<std::string>{"/cases/custodian-1/mail.nsf", "/copies/mail.nsf"}));
  // A second report, the reference spelled otherwise, changed and back: the same two opens.
  ASSERT_TRUE(run.report("CASE-17")->written);
  load_report_register(run.state, "other", run.session, run.work);
  ASSERT_TRUE(run.report("case-17")->written);
  const Register again = run.stored("case-17");
  EXPECT_EQ(again.sources.at(kHashA).times_opened, 2u);
  EXPECT_EQ(again.case_ref, "case-17");
  // A further open in this run is counted once more.
  run.open(kHashA, "/copies/mail.nsf");
  ASSERT_TRUE(run.report("case-17")->written);
  EXPECT_EQ(run.stored("case-17").sources.at(kHashA).times_opened, 3u);
}

TEST(CaseRegisterUpdates, AStoredHistoryIsKeptAndExtended) {
  ExaminationRun run;
  Register earlier{1, "Case-17", {}};
  Source stored = source(kHashA, {"/first/mail.nsf"}, "2023-01-01T00:00:00+00:00", 3);
  stored.coverage.searched = true;
  earlier.sources[kHashA] = stored;
  earlier.sources[kHashB] = source(kHashB, {"/other.nsf"}, "2022-06-01T00:00:00+00:00");
  ASSERT_TRUE(shared::replace_file_atomically(*make_case_register_path("case-17"), serialize_case_register(earlier)));

  const auto outcome = run.report("case-17");
  ASSERT_TRUE(outcome->written);
  EXPECT_EQ(outcome->detail,
            "2 database(s) opened under case \"Case-17\", of which 1 were opened but never enumerated. An unexamined "
            "source is part of this matter and nothing here says what it contains.");
  const Register reg = run.stored("case-17");
  const Source& a = reg.sources.at(kHashA);
  EXPECT_EQ(a.times_opened, 4u);
  EXPECT_EQ(a.first_seen_utc, "2023-01-01T00:00:00+00:00");
  EXPECT_EQ(a.last_seen_utc, "2024-05-01T09:00:00+00:00");
  EXPECT_TRUE(a.coverage.searched);
  EXPECT_FALSE(reg.sources.at(kHashB).coverage.reported);
}

TEST(CaseRegisterUpdates, WorkDoneAfterTheReferenceWasTypedIsWritten) {
  ExaminationRun run;
  load_report_register(run.state, "case-17", run.session, run.work);
  EXPECT_FALSE(run.state.shown->second.sources.at(kHashA).coverage.carved);
  // A carve finishes and another database is opened while the reference stays as typed.
  run.work.carved = true;
  run.work.reported = true;
  run.open(kHashB, "/cases/custodian-2/mail.nsf");
  EXPECT_FALSE(run.state.shown->second.sources.contains(kHashB)) << "the register shown was read before";
  // A report takes its case sources from the register refreshed as it is made: the one then written.
  refresh_report_register(run.state, " case-17 ", run.session, run.work);
  const Register taken = run.state.shown->second;
  ASSERT_TRUE(write_case_register(run.state, taken, run.session, run.work)->written);
  const Register reg = run.stored("case-17");
  EXPECT_EQ(reg, taken);
  EXPECT_TRUE(reg.sources.at(kHashA).coverage.carved);
  EXPECT_TRUE(reg.sources.at(kHashA).coverage.reported);
  ASSERT_TRUE(reg.sources.contains(kHashB));
  EXPECT_FALSE(reg.sources.at(kHashB).coverage.reported);
}

// The register is also written after a report that failed; the evidence is not marked reported then.
TEST(CaseRegisterUpdates, AFailedReportWritesTheRegisterWithoutMarkingItReported) {
  ExaminationRun run;
  load_report_register(run.state, "case-17", run.session, run.work);
  ASSERT_TRUE(write_case_register(run.state, run.state.shown->second, run.session, run.work)->written);
  const Register reg = run.stored("case-17");
  EXPECT_TRUE(reg.sources.at(kHashA).coverage.enumerated);
  EXPECT_FALSE(reg.sources.at(kHashA).coverage.reported);
}

TEST(CaseRegisterUpdates, AnUnusableFileIsKeptBesideTheNewOne) {
  ExaminationRun run;
  const auto path = *make_case_register_path("case-17");
  ASSERT_TRUE(shared::replace_file_atomically(path, R"({"format_version":2,"case_ref":"x","sources":{}})"));
  load_report_register(run.state, "case-17", run.session, run.work);
  EXPECT_EQ(run.state.shown->second.sources.size(), 1u);  // a fresh register with this run's source
  const auto outcome = write_case_register(run.state, run.state.shown->second, run.session, run.work);
  ASSERT_TRUE(outcome->written);
  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
    if (entry.path() != path) kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(kept[0]), R"({"format_version":2,"case_ref":"x","sources":{}})");
  EXPECT_NE(outcome->detail.find("was kept as " + kept[0].filename().string() + "."), std::string::npos);
  EXPECT_EQ(run.stored("case-17").case_ref, "case-17");
}

TEST(CaseRegisterUpdates, BlankReferencesAndFailedWrites) {
  ExaminationRun run;
  EXPECT_FALSE(run.report("   "));
  EXPECT_FALSE(std::filesystem::exists(run.home.app_data() / "nsf-cases"));

  // The folder the register goes into is a file: the platform's error, and nothing is kept.
  std::filesystem::create_directories(run.home.app_data());
  ASSERT_TRUE(shared::replace_file_atomically(run.home.app_data() / "nsf-cases", "x"));
  load_report_register(run.state, "case-17", run.session, run.work);
  const auto failed = write_case_register(run.state, run.state.shown->second, run.session, run.work);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->written);
  EXPECT_EQ(failed->target, "case-17");
  EXPECT_FALSE(failed->detail.empty());

  for (const char* name : {"APPDATA", "XDG_DATA_HOME", "HOME"}) ::unsetenv(name);
  const auto no_folder = run.report("case-18");
  ASSERT_TRUE(no_folder);
  EXPECT_EQ(no_folder->detail, "a register needs a case reference");
}

}  // namespace
}  // namespace search
