#pragma once
// A small mail database for the document export tests: documents with the forms Memo, Invoice,
// "Memo, old" and none; hierarchical, internet and duplicate recipients; PostedDate values that do
// and do not convert; an emphasised body with a stored attachment and one whose object is missing;
// a Notes folder A with a subfolder B; a deletion stub; header items stored singly and only in
// $AdditionalHeaders.

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// Note ids of the fixture's notes.
inline constexpr std::uint32_t kMemoNote = 0x104;       // Memo, two recipients types, attachment, bold body
inline constexpr std::uint32_t kSecondMemoNote = 0x108;  // Memo, unreadable attachment, DeliveredDate fallback
inline constexpr std::uint32_t kInvoiceNote = 0x10C;    // Invoice, duplicate From items, unnamed item
inline constexpr std::uint32_t kOldMemoNote = 0x110;    // "Memo, old"
inline constexpr std::uint32_t kNoFormNote = 0x114;     // no Form item
inline constexpr std::uint32_t kFolderA = 0x118;        // folder design note "A"
inline constexpr std::uint32_t kFolderAB = 0x11C;       // folder design note "A\B"
inline constexpr std::uint32_t kStubNote = 0x120;       // deletion stub with the document bit

// The bytes of the stored attachment "figures.txt" of the Memo note.
std::vector<std::uint8_t> export_fixture_attachment();

struct ExportFixtureOptions {
  bool folder_refs = true;  // the Memo note is filed in A\B through $FolderRefs
  std::string first_subject = "Quarterly figures";
  // When not empty, the Memo note also carries a $UpdatedBy text list of these names.
  std::vector<std::string> updated_by;
  // The Memo note's From stored as old files store some names: type word 0x0700, the name, then 8
  // bytes that are no text; with no INetFrom beside it, as in those files.
  bool from_as_name_value = false;
};

std::vector<std::uint8_t> build_export_fixture(const ExportFixtureOptions& options = {});

// A database of `notes` Memo documents with a body line each; every tenth carries a stored
// attachment of `attachment_bytes` bytes. For benchmarks.
std::vector<std::uint8_t> build_export_bench_database(std::size_t notes, std::size_t attachment_bytes);

// The same database of `count` Memo documents (ODS 43), but a template: its database information
// names the master template it is ("StdMailTemplate" on its "#1" line), as a template that was used
// as a mail file keeps it.
std::vector<std::uint8_t> build_template_with_documents(std::size_t count);

// A mail database of `count` Memo (and some Appointment) documents that vary what a message writer
// must carry: non-ASCII subjects and names, hierarchical, bracketed and blank recipients (note 17
// has 18 of them), long
// subjects, emphasis, Received and DKIM-Signature items (one every ten an unbroken 1,200-character
// value), attachments named with a comma, a quote, a backslash, a line feed or non-ASCII letters,
// and one attachment (note 13) whose object is missing.
std::vector<std::uint8_t> build_varied_mail_database(std::size_t count = 200);

}  // namespace test_support
