// The attachment inventory through the worker intake: the cache written for a complete inventory
// only, and one ATTACHMENT_SCAN entry per ending with its detail.

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/worker_intake.hpp"
#include "shared/file_io.hpp"
#include "shared/scan_cache.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"

namespace {

using attachments::AttachmentScanEvent;

class AttachmentIntake : public ::testing::Test {
 protected:
  AttachmentIntake() : app_(app::App::create_state(dialogs_)) {
    app_.attachments.evidence_sha256 = hash_;
    app_.attachments.source_path = "/cases/\"mail\".nsf";
  }

  shared::WorkerEnds<AttachmentScanEvent> start() {
    auto [job, ends] = shared::make_worker_job<AttachmentScanEvent>();
    app_.attachments.receiver.emplace(std::move(job));
    return std::move(ends);
  }

  std::vector<std::string> scan_details() const {
    std::vector<std::string> details;
    for (const auto& entry : app_.custody.held_entries) {
      if (entry.action == "ATTACHMENT_SCAN") {
        EXPECT_EQ(entry.target, "");
        details.push_back(entry.detail);
      }
    }
    return details;
  }

  std::optional<std::string> cache_text() const {
    const auto text = shared::read_whole_file(
        *shared::make_scan_cache_path(hash_, attachments::kCacheKind, attachments::kCacheKey), 1 << 20);
    if (!text) return std::nullopt;
    return *text;
  }

  static attachments::AttachmentScanFinished finished(bool cancelled) {
    attachments::StoredAttachment picture;
    picture.rrv = 0x20;
    picture.name = "a\"b.png";
    picture.size = 3;
    picture.sha256 = std::string(64, 'f');
    picture.kind = attachments::AttachmentKind::Image;
    picture.sniffed = "png";
    attachments::StoredAttachment lost;
    lost.note_index = 1;
    lost.rrv = 0x24;
    lost.name = "lost.bin";
    return {{picture, lost}, 2, 3, cancelled};
  }

  std::string hash_ = std::string(64, 'd');
  test_support::ScratchHome home_;
  test_support::ScriptedFileDialogs dialogs_;
  app::App app_;
};

TEST_F(AttachmentIntake, CompleteInventoryIsCachedAndRecordedOnce) {
  auto ends = start();
  ends.sender.send(attachments::AttachmentScanProgress{500, 1000, 7});
  app::take_worker_results(app_);
  EXPECT_EQ(app_.attachments.notes_done, 500u);
  EXPECT_EQ(app_.attachments.rows_so_far, 7u);
  EXPECT_TRUE(app_.worker_repaint.immediate);
  EXPECT_TRUE(scan_details().empty());

  ends.sender.send(finished(false));
  { auto gone = std::move(ends); }  // the final message and the channel's closing in one frame
  app::take_worker_results(app_);
  EXPECT_FALSE(app_.attachments.receiver.has_value());
  EXPECT_TRUE(app_.attachments.inventory_present);
  EXPECT_EQ(scan_details(), (std::vector<std::string>{"2 catalogued, 1 name-only"}));
  const auto text = cache_text();
  ASSERT_TRUE(text.has_value());
  const std::string payload = R"("payload":[[{"note_index":0,"rrv":32,"index_in_note":0,"name":"a\"b.png","size":3,"sha256":")" +
                              std::string(64, 'f') +
                              R"(","kind":"Image","sniffed":"png"},{"note_index":1,"rrv":36,"index_in_note":0,"name":"lost.bin","size":0,"sha256":"","kind":"File","sniffed":null}],3]})";
  EXPECT_TRUE(text->starts_with(R"({"format_version":1,"source_path":"/cases/\"mail\".nsf","captured_utc":")")) << *text;
  EXPECT_TRUE(text->ends_with(payload)) << *text;
}

TEST_F(AttachmentIntake, CancelledOrFailedScansAreRecordedAsSuchAndNotCached) {
  auto ends = start();
  app_.attachments.notes_total = 6;
  ends.sender.send(finished(true));
  app::take_worker_results(app_);
  EXPECT_FALSE(cache_text().has_value());
  EXPECT_FALSE(app_.attachments.inventory_present);
  EXPECT_EQ(app_.attachments.rows.size(), 2u);

  auto failing = start();
  failing.sender.send(attachments::AttachmentScanFailed{"reopen NSF: TooShort { actual: 3, required: 6 }"});
  app::take_worker_results(app_);
  EXPECT_EQ(scan_details(),
            (std::vector<std::string>{"2 catalogued, 1 name-only; cancelled after 2 of 6 notes, not a complete inventory",
                                      "scan failed: reopen NSF: TooShort { actual: 3, required: 6 }"}));
}

}  // namespace
