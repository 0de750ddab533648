// SAVE ALL LISTED over every corpus database: each saved file hashes (sha256sum) to its manifest
// line as Python's csv module reads it, and every attachment the reader extracts was saved.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "app/app.hpp"
#include "app/open_evidence.hpp"
#include "nsf/body.hpp"
#include "nsf/database.hpp"
#include "shared/format.hpp"
#include "support/corpus.hpp"
#include "support/run_tool.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;

// Prints one "sha256 bytes" line per saved file of the manifest, the digest taken by sha256sum.
constexpr const char* kCheckManifest = R"(
import csv, os, subprocess, sys
folder = sys.argv[1]
with open(os.path.join(folder, "attachments.sha256.csv"), newline="", encoding="utf-8") as f:
    for row in csv.DictReader(f):
        if row["mismatch"] == "name-only":
            continue
        path = os.path.join(folder, row["filename"])
        digest = subprocess.run(["sha256sum", path], capture_output=True, check=True).stdout.split()[0].decode()
        size = os.path.getsize(path)
        print("ok" if digest == row["sha256"] and str(size) == row["bytes"] else "BAD " + row["filename"], digest)
)";

TEST(AttachmentCorpus, SaveAllListedMatchesSha256sumAndTheReader) {
  REQUIRE_CORPUS(corpus);
  test_support::ScratchHome home;
  std::uint64_t databases = 0, saved_total = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (entry.path().extension() == ".tsv") continue;
    test_support::ScriptedFileDialogs dialogs;
    app::App app = app::App::create_state(dialogs);
    app::open_evidence_file(app, entry.path());
    if (!app.database_loaded() || app.open_failure || app.note_list->empty()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++databases;

    // The attachments the reader extracts, by digest.
    std::multiset<std::string> extracted;
    auto db = nsf::open_database(app.evidence());
    ASSERT_TRUE(db.ok());
    for (const nsf::NoteHeader& note : *app.note_list) {
      if (auto body = nsf::read_note_body(*db, note)) {
        for (const auto& attachment : body->attachments) {
          if (!attachment.bytes.empty()) extracted.insert(shared::format_sha256_hex(shared::sha256(attachment.bytes)));
        }
      }
    }

    auto [job, ends] = shared::make_worker_job<attachments::AttachmentScanEvent>();
    attachments::run_attachment_inventory_worker({std::move(ends), app.evidence_bytes, app.note_list});
    attachments::AttachmentsState& state = app.attachments;
    while (auto event = job.receiver().try_receive()) attachments::apply_attachment_scan_event(state, std::move(*event));
    ASSERT_TRUE(state.inventory_present);
    state.listed = attachments::list_attachment_rows(state.rows, false, "");
    const fs::path folder = home.root() / entry.path().filename();
    fs::create_directories(folder);
    dialogs.answer(folder);
    attachments::save_listed_attachments(state, {app.evidence_bytes, app.note_list, app.evidence_path, {}}, dialogs);
    ASSERT_TRUE(state.save_status.has_value());
    ASSERT_FALSE(state.save_status->is_error) << state.save_status->text;

    const platform::ProcessOutput checked =
        test_support::run_tool("/usr/bin/python3", {"-c", kCheckManifest, folder.string()});
    ASSERT_EQ(checked.exit_code, 0) << checked.standard_error;
    std::multiset<std::string> saved;
    std::size_t start = 0;
    const std::string& out = checked.standard_output;
    while (start < out.size()) {
      const std::size_t end = out.find('\n', start);
      const std::string line = out.substr(start, end - start);
      EXPECT_TRUE(line.starts_with("ok ")) << line;
      saved.insert(line.substr(line.rfind(' ') + 1));
      start = end + 1;
    }
    EXPECT_EQ(saved, extracted);
    saved_total += saved.size();
  }
  EXPECT_GT(databases, 20u);
  EXPECT_GT(saved_total, 0u);
}

}  // namespace
