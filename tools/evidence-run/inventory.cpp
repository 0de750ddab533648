// inventory DATABASE OUTDIR: the attachment inventory (never the cache), written as the cache's
// payload, with every content row read back and checked against its SHA-256.

#include <chrono>

#include "attachment_inventory.hpp"
#include "shared/file_io.hpp"
#include "shared/format.hpp"

namespace evidence_run {
namespace {

int run_inventory(Arguments& args) {
  const std::string database = args.positional("DATABASE");
  const std::filesystem::path out = make_output_folder(args.positional("OUTDIR"));
  args.finish();
  Session session;
  session.open(database);
  app::App& app = session.app();
  // The clock covers the inventory alone; writing the payload and reading the contents back fall
  // outside the reported time.
  const auto start = std::chrono::steady_clock::now();
  take_attachment_inventory(app);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const attachments::AttachmentsState& state = app.attachments;

  // The payload is a two-element array: the records first, then the total of content bytes.
  const shared::Json payload = shared::Json::array({attachments::attachment_records_json(state.rows), state.total_bytes});
  // Written before the contents are checked, so inventory.json is there even if the reopening
  // below fails or hashes differ.
  if (auto written = shared::replace_file_atomically(out / "inventory.json", shared::dump_json_compact(payload));
      !written) {
    throw Failure("write inventory.json: " + written.error().message);
  }
  std::uint64_t name_only = 0, images = 0, files = 0, mismatches = 0, verified = 0, differing = 0;
  // A separate database handle over the evidence the app already holds, needed to read the
  // attachment contents below.
  const nsf::NsfResult<nsf::Database> db = nsf::open_database(app.evidence());
  if (!db) throw Failure("reopen NSF: " + nsf::format_nsf_error(db.error()));
  for (const attachments::StoredAttachment& row : state.rows) {
    (row.kind == attachments::AttachmentKind::Image ? images : files) += 1;
    // Counted ahead of the name-only test, so a row without content can still add to the
    // mismatches.
    mismatches += attachments::is_extension_mismatch(row) ? 1 : 0;
    // Name-only rows have no content to hash and skip the check. Each row therefore lands in
    // exactly one of three counts: of 10 rows with 2 name-only and 7 matching, 1 is differing.
    if (attachments::is_name_only(row)) {
      ++name_only;
      continue;
    }
    // Content that cannot be read back counts as differing, just like content with another hash.
    const auto bytes = attachments::read_attachment_bytes(*db, *app.note_list, row);
    if (bytes && shared::format_sha256_hex(shared::sha256(*bytes)) == row.sha256) {
      ++verified;
    } else {
      ++differing;
    }
  }
  // A non-zero sha256_mismatch is a result and not a failure, so the subcommand still returns 0.
  Summary()
      .add("file", database)
      .add("notes", static_cast<std::uint64_t>(app.note_list->size()))
      .add("notes_scanned", state.notes_done)
      .add("catalogued", static_cast<std::uint64_t>(state.rows.size()))
      .add("name_only", name_only)
      .add("images", images)
      .add("files", files)
      .add("mismatches", mismatches)
      .add("content_bytes", state.total_bytes)
      .add("sha256_verified", verified)
      .add("sha256_mismatch", differing)
      .add_ms("ms", ms)
      .print();
  return 0;
}

}  // namespace

static const Registration kInventory{"inventory", "DATABASE OUTDIR", run_inventory};

}  // namespace evidence_run
