// The unsupported-file report: the request text, and the 1 MiB header sample saved through
// evidence-run header-sample and compared with head -c, never written over the sampled file or
// the open evidence.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/evidence_run.hpp"
#include "support/nsf_image.hpp"
#include "support/run_tool.hpp"
#include "support/temp_env.hpp"
#include "support/unsupported_file_report.hpp"

namespace {

// Checks the report about a file that is not a database: the request text, the rule that it is
// submitted once, and the sample of the file's first bytes. The request tests fill in a dialog
// state and call the library directly. The sample tests write files into a ScratchHome, then run
// the evidence-run tool or call save_header_sample(), and compare the bytes on disk afterwards.
// The helpers open files in binary mode so that the bytes compare as they are; a file that cannot
// be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // next line of a test can already read the file.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Bytes that are no database: they do not start with 1A 00.
std::string not_a_database(std::size_t n) {
  std::string bytes(n, '\0');
  // Gives only the letters A to Z and depends on nothing but n, so a second call with the same
  // size yields the same bytes to compare with. For example, i = 1 gives 31 % 26 = 5, an F, and i
  // = 7 gives (217 + 1) % 26 = 10, a K.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>('A' + (i * 31 + i / 7) % 26);
  return bytes;
}

TEST(UnsupportedFileRequest, LinesAsSentWithTheNoteTrimmed) {
  support::UnsupportedFileDialogState state;
  state.file_name = "odd.bin";
  state.file_size = 5;
  state.detected_reason = "bad signature";
  // The hex of "ABCDE", matching the file size of 5.
  state.header_hex = "4142434445";
  state.operator_note = "  \n ";
  EXPECT_EQ(support::build_unsupported_file_request(state),
            "[UNSUPPORTED_FILE_FORMAT_NSF]\nfilename: odd.bin\nfile_size_bytes: 5\ndetected_reason: bad signature\n"
            "operator_note: (none)\nheader_hex_first_512:\n4142434445\n");
  state.operator_note = "\tfrom a backup tape\n";
  // The leading line feed in the search text pins the match to the start of a line.
  EXPECT_NE(support::build_unsupported_file_request(state).find("\noperator_note: from a backup tape\n"),
            std::string::npos);
}

TEST(UnsupportedFileRequest, SubmitWorksOncePerDialog) {
  support::UnsupportedFileDialogState state;
  EXPECT_TRUE(support::can_submit_unsupported_file(state));
  state.sending = true;
  EXPECT_FALSE(support::can_submit_unsupported_file(state));
  // Cleared first, so that a refusal in the loop can only come from send_outcome.
  state.sending = false;
  // A failed send uses up the dialog just as a successful one does.
  for (const auto outcome : {support::PostOutcome::Sent, support::PostOutcome::NotSent}) {
    state.send_outcome = outcome;
    EXPECT_FALSE(support::can_submit_unsupported_file(state));
  }
}

TEST(UnsupportedFileSample, SmallAndLargeFilesAgainstHeadC) {
  test_support::ScratchHome home;
  struct Case {
    std::size_t size;
    std::string hex_chars;
    // 5 bytes lie below both limits: two hex digits each give 10, and the sample is the whole
    // file. 2 MiB exceeds both: 512 bytes give 1024 digits, and the sample stops at 1048576 bytes.
    std::string sample_bytes;
  } cases[] = {{5, "10", "5"}, {2 * 1024 * 1024, "1024", "1048576"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::filesystem::path file = home.root() / ("odd-" + std::to_string(c.size) + ".dat");
    const std::string bytes = not_a_database(c.size);
    write_file(file, bytes);
    const std::filesystem::path out = home.root() / ("out-" + std::to_string(c.size));
    const auto run = test_support::run_evidence_run({"header-sample", file.string(), out.string(), "--note", " tape "});
    ASSERT_EQ(run.exit_code, 0) << run.standard_error;
    // An ASSERT, because rows[0] is read next.
    ASSERT_EQ(run.rows.size(), 1u);
    EXPECT_EQ(run.rows[0].at("hex_chars"), c.hex_chars);
    EXPECT_EQ(run.rows[0].at("sample_bytes"), c.sample_bytes);
    EXPECT_EQ(run.rows[0].at("file_size"), std::to_string(c.size));
    EXPECT_EQ(run.rows[0].at("outcome"), "-");
    // head serves as an independent reference; for the small file it returns all 5 bytes.
    const auto head = test_support::run_tool("/usr/bin/head", {"-c", "1048576", file.string()});
    EXPECT_EQ(read_file(out / (file.filename().string() + "-first-1mb.bin")), head.standard_output);
    // The request's last line is the hex of at most the first 512 bytes.
    const std::string request = read_file(out / "request.txt");
    // Starting at size() - 2 skips the final line feed, so rfind() finds the one that ends the
    // line before, and + 1 steps past it. The final line feed stays in hex_line, hence the + 1
    // below: 10 digits give a length of 11.
    const std::string hex_line = request.substr(request.rfind('\n', request.size() - 2) + 1);
    EXPECT_EQ(hex_line.size(), std::stoul(c.hex_chars) + 1);
    EXPECT_NE(request.find("\noperator_note: tape\n"), std::string::npos);
    // Sampling must leave the source file unchanged.
    EXPECT_EQ(read_file(file), bytes);
  }
}

TEST(UnsupportedFileSample, AnIdentifiedFileHasNothingToReport) {
  test_support::ScratchHome home;
  const std::filesystem::path database = home.root() / "db.nsf";
  // An image that the tool does identify, so the run has to end with code 1 and say why instead of
  // writing a sample.
  const std::vector<std::uint8_t> bytes = test_support::build_legacy_database(20, {test_support::PlannedNote{0x20}});
  write_file(database, std::string(bytes.begin(), bytes.end()));
  const auto run = test_support::run_evidence_run({"header-sample", database.string(), (home.root() / "out").string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.standard_error.find("identified as a database"), std::string::npos) << run.standard_error;
}

TEST(UnsupportedFileSample, NeverWritesOverTheSampledFileOrTheEvidence) {
  test_support::ScratchHome home;
  const std::filesystem::path source = home.root() / "odd.dat";
  const std::filesystem::path evidence = home.root() / "evidence.nsf";
  const std::filesystem::path alias = home.root() / "alias.bin";
  write_file(source, not_a_database(3000));
  write_file(evidence, "evidence bytes");
  // The link has another path but leads to the same file, so comparing path texts alone would let
  // the sample overwrite its own source.
  std::filesystem::create_symlink(source, alias);
  support::UnsupportedFileDialogState state;
  state.source_path = source.string();
  state.file_name = "odd.dat";
  for (const std::filesystem::path& target : {source, alias, evidence}) {
    SCOPED_TRACE(target);
    const support::SampleOutcome outcome = support::save_header_sample(state, target, evidence);
    EXPECT_EQ(outcome.kind, support::SaveOutcome::Kind::Failed);
    EXPECT_EQ(outcome.text,
              "the chosen file is the file being sampled or the open evidence; choose another file, nothing was written");
  }
  // The message alone is not enough: opening a target for writing could already have emptied it,
  // so the contents are compared as well.
  EXPECT_EQ(read_file(source), not_a_database(3000));
  EXPECT_EQ(read_file(evidence), "evidence bytes");

  // The source still exists here, so the error has to be about the destination, whose folder is
  // missing.
  const support::SampleOutcome missing = support::save_header_sample(state, home.root() / "no-such-dir" / "x.bin", evidence);
  EXPECT_EQ(missing.kind, support::SaveOutcome::Kind::Failed);
  EXPECT_EQ(missing.text, "create destination: No such file or directory");
  // Now the source is missing and the destination folder exists. No evidence is open either, so
  // the check against it has to cope with nullopt.
  state.source_path = (home.root() / "gone.dat").string();
  EXPECT_EQ(support::save_header_sample(state, home.root() / "y.bin", std::nullopt).text,
            "open source: No such file or directory");
}

}  // namespace
