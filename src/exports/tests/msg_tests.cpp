// The MSG writer: property entries and value streams, recipient splitting, pruning, the files the
// message-folder export writes (read back by our compound-file reader) and stream failures that
// leave a file incomplete.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/rail_actions.hpp"
#include "attachments/compound_file_reader.hpp"
#include "export_session.hpp"
#include "exports/message_folder.hpp"
#include "exports/msg.hpp"
#include "nsf/body.hpp"
#include "shared/format.hpp"
#include "support/export_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using export_tests::ExportSession;
using export_tests::note_with_id;
using export_tests::read_text;
using exports::MsgProperty;
using exports::PropertyType;

// Turns pairs of hex digits into bytes in the order written, so "0300070E" gives 03 00 07 0E.
// Spaces may stand between pairs but not inside one, and a single digit left at the end is
// dropped.
std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at + 1 < text.size();) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    // std::stoul takes no string_view, hence the copy of the two digits.
    out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(text.substr(at, 2)), nullptr, 16)));
    at += 2;
  }
  return out;
}

// Copied into a vector so that it can be compared with the result of hex().
std::vector<std::uint8_t> entry_bytes(const exports::EncodedProperty& encoded) {
  return {encoded.entry.begin(), encoded.entry.end()};
}

// An entry is 16 bytes, lowest byte first: type (2), property id (2), flags (4, the same in all
// rows) and value (8). "0300070E" is thus type 0003, id 0E07. Long, Boolean and SysTime hold the
// value itself and have no stream; Unicode and Bytes hold a size, and their data goes into a
// stream of its own.
TEST(MsgProperties, EntriesAndValueStreams) {
  struct Case {
    MsgProperty property;
    std::string entry;
    std::optional<std::string> stream;
  };
  // In the first Unicode row A and é take one code unit each and the emoji two, so the stream has
  // 8 bytes and the entry says 0A, 10 with the terminator. An empty string still counts its
  // terminator, size 2, and has a stream that is present but empty. Bytes have no terminator:
  // three bytes, size 3.
  const Case cases[] = {
      {{PropertyType::Long, 0x0E07, 1, {}, {}}, "0300070E 06000000 01000000 00000000", std::nullopt},
      {{PropertyType::Long, 0x370B, 0xFFFFFFFF, {}, {}}, "03000B37 06000000 FFFFFFFF 00000000", std::nullopt},
      {{PropertyType::Boolean, 0x0E1B, 1, {}, {}}, "0B001B0E 06000000 01000000 00000000", std::nullopt},
      {{PropertyType::SysTime, 0x3008, 0x01D9'1234'5678'9ABC, {}, {}}, "40000830 06000000 BC9A7856 3412D901",
       std::nullopt},
      // Size: two bytes a UTF-16 code unit plus the terminator the stream leaves out; a character
      // beyond the BMP takes two code units.
      {{PropertyType::Unicode, 0x0037, 0, "A\xC3\xA9\xF0\x9F\x98\x80", {}}, "1F003700 06000000 0A000000 00000000",
       "4100 E900 3DD8 00DE"},
      {{PropertyType::Unicode, 0x0037, 0, "", {}}, "1F003700 06000000 02000000 00000000", ""},
      {{PropertyType::Bytes, 0x3701, 0, {}, {1, 2, 3}}, "02010137 06000000 03000000 00000000", "010203"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const exports::EncodedProperty encoded = exports::encode_property_value(c.property);
    EXPECT_EQ(entry_bytes(encoded), hex(c.entry));
    // Stops the test when only one side has a stream, since both are dereferenced below.
    ASSERT_EQ(encoded.stream.has_value(), c.stream.has_value());
    if (c.stream) {
      EXPECT_EQ(*encoded.stream, hex(*c.stream));
    }
  }
  // The stream name gives the id first and then the type, in upper-case hex, 1000 and 001F; the
  // entry has them the other way round.
  EXPECT_EQ(exports::property_stream_name({PropertyType::Unicode, 0x1000, 0, {}, {}}), "__substg1.0_1000001F");
  EXPECT_EQ(exports::property_stream_name({PropertyType::Bytes, 0x3701, 0, {}, {}}), "__substg1.0_37010102");
}

// The presence of an @ decides the address type. With one, the address is a single piece of the
// text, freed of its angle brackets, and the type is SMTP; without one, the address is the display
// name and the type is NOTES. The display name drops the CN=, OU= and O= labels but otherwise
// keeps the trimmed text, angle brackets included. Blank input gives two empty strings and NOTES,
// not an error.
TEST(MsgRecipients, SplitRecipientAddress) {
  struct Case {
    std::string text;
    std::string display_name;
    std::string address;
    std::string type;
  };
  const Case cases[] = {
      {"CN=Anna Berg/OU=Sales/O=Acme", "Anna Berg/Sales/Acme", "Anna Berg/Sales/Acme", "NOTES"},
      {"  anna@example.com  ", "anna@example.com", "anna@example.com", "SMTP"},
      {"Anna Berg <anna@example.com>", "Anna Berg <anna@example.com>", "anna@example.com", "SMTP"},
      // Split at white space, as the rule has it: a hierarchical name with a blank keeps only its last piece.
      {"CN=Anna Berg/O=Acme@AcmeDomain", "Anna Berg/Acme@AcmeDomain", "Berg/O=Acme@AcmeDomain", "SMTP"},
      {"first@a.example second@b.example", "first@a.example second@b.example", "second@b.example", "SMTP"},
      {" \t ", "", "", "NOTES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const exports::MsgRecipient r = exports::split_recipient_address(c.text);
    EXPECT_EQ(r.display_name, c.display_name);
    EXPECT_EQ(r.address, c.address);
    EXPECT_EQ(r.address_type, c.type);
  }
  // The last value is the recipient type, 1 for To and 2 for Cc. Both collectors keep the order of
  // the list and return display names.
  const std::vector<exports::MsgRecipient> recipients{
      {"To A", "", "NOTES", 1}, {"Cc B", "", "NOTES", 2}, {"To C", "", "NOTES", 1}};
  EXPECT_EQ(exports::collect_to_recipients(recipients), (std::vector<std::string>{"To A", "To C"}));
  EXPECT_EQ(exports::collect_cc_recipients(recipients), std::vector<std::string>{"Cc B"});
}

// Only text properties are candidates. The first one is blank because its last character, E2 80
// 83, is the Unicode em space. A Long of 0 and an empty Bytes value stay, as 0 is a value in its
// own right, and the survivors keep their order.
TEST(MsgProperties, PruneBlankStringsOnly) {
  std::vector<MsgProperty> properties{{PropertyType::Unicode, 0x0037, 0, " \t\xE2\x80\x83", {}},
                                      {PropertyType::Long, 0x0E07, 0, {}, {}},
                                      {PropertyType::Unicode, 0x1000, 0, " body ", {}},
                                      {PropertyType::Bytes, 0x3701, 0, {}, {}},
                                      {PropertyType::Unicode, 0x0E04, 0, "", {}}};
  exports::prune_blank_string_properties(properties);
  ASSERT_EQ(properties.size(), 3u);
  EXPECT_EQ(properties[0].id, 0x0E07);
  EXPECT_EQ(properties[1].id, 0x1000);
  EXPECT_EQ(properties[2].id, 0x3701);
}

// Lists the path of each storage and stream in a compound file held in memory. The paths are
// returned as strings of their own, so a temporary file text may be passed in.
std::vector<std::string> entry_paths(std::string_view file) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  auto reader = attachments::cfb::CompoundFileReader::open(bytes);
  // Reports the failure without ending the function, as an ASSERT needs a function that returns
  // void; the check below then returns an empty list.
  EXPECT_TRUE(reader.ok()) << reader.error();
  std::vector<std::string> paths;
  if (!reader.ok()) return paths;
  for (std::size_t i = 0; i < reader->entry_count(); ++i) paths.push_back(reader->path(i));
  return paths;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Searches the raw bytes of the file, not a parsed stream. A hit says that the entry stands
// somewhere in the file, be it in the message, a recipient or an attachment, and a miss rules it
// out for all of them.
bool holds(std::string_view file, const std::vector<std::uint8_t>& sequence) {
  return std::string_view::npos != file.find(std::string_view(reinterpret_cast<const char*>(sequence.data()), sequence.size()));
}

// The folder export of the whole fixture as MSG, with two streams of the Memo note made to fail.
TEST(MsgFolderExport, WritesReadableFilesAndCountsFailedStreams) {
  ExportSession s;
  const exports::ExportRequest request = app::make_export_request(s.app());
  exports::Scope scope;
  // The scope holds pointers into the app's note list, so the session has to live, and the list
  // stay unchanged, until the export is done.
  for (const nsf::NoteHeader& note : *s.app().note_list) scope.push_back(&note);
  std::vector<std::string> recorded;
  // Captured by reference in the fault callback, so the count carries over from one file to the
  // next.
  int files = 0;
  const exports::MessageFolderInput input{
      .evidence = request.evidence,
      .scope = scope,
      .naming = request.naming,
      .format = exports::ExportFormat::Msg,
      .folder = s.out("mail"),
      .manifest = s.out("mail.sha256.csv"),
      .header = {"fixture.nsf", "2024-03-05T14:07:09+00:00"},
      .facts = {"1.2.89", "fixture.nsf", std::string(64, 'a')},
      .record = [&recorded](std::string_view action, std::string_view target, std::string_view detail) {
        recorded.push_back(fmt::format("{}|{}|{}", action, target, detail));
      },
      .msg_stream_fault = [&files](std::string_view path) -> std::optional<std::string> {
        // Every file starts with its README: count the files, and fail two streams of the first.
        if (path == "/TarnwickConversionFidelity.txt") ++files;
        // Other messages have streams with these same paths, so the count confines the faults to
        // the first file. They hit the subject and the display name of the first recipient. The
        // returned text acts as the write error, and nullopt lets the write go ahead.
        if (files == 1 && (path == "/__substg1.0_0037001F" || path == "/__recip_version1.0_#00000000/__substg1.0_3001001F")) {
          return "Input/output error";
        }
        return std::nullopt;
      },
  };
  const exports::MessageFolderExport exported = exports::export_message_folder(input);
  // Streams that fail do not fail the export: the outcome stays good and reports them in its text.
  // The 3 there matches the three records checked below, two for note 0x00000104 and one for
  // 0x00000108.
  ASSERT_TRUE(exported.outcome.ok()) << exported.outcome.error();
  EXPECT_EQ(*exported.outcome, fmt::format("{} MSG files, 2 non-document notes skipped (no message form), 1 deletion "
                                           "stubs skipped, 3 written incompletely",
                                           exported.written));
  // File names end in the note id as eight hex digits, so the stub's id would give away a file
  // written for it.
  for (const auto& entry : fs::directory_iterator(s.out("mail"))) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(fmt::format("-{:08X}.msg", test_support::kStubNote)));
  }
  // The stub count has to be the last comment line, directly ahead of the row of column names.
  EXPECT_NE(read_text(s.out("mail.sha256.csv")).find("\n# deletion_stubs_skipped,1\ncategory,"), std::string::npos);
  // The two failed streams of the first file, then the unread attachment of the second Memo.
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0], "EXPORT_MESSAGE_PARTIAL|0x00000104|/__substg1.0_0037001F: Input/output error");
  EXPECT_EQ(recorded[1],
            "EXPORT_MESSAGE_PARTIAL|0x00000104|/__recip_version1.0_#00000000/__substg1.0_3001001F: Input/output error");
  EXPECT_TRUE(recorded[2].starts_with("EXPORT_MESSAGE_PARTIAL|0x00000108|attachment "));

  const std::string manifest = read_text(s.out("mail.sha256.csv"));
  EXPECT_NE(manifest.find("# conversion_target,Outlook MSG\n"), std::string::npos);
  const std::string memo = read_text(s.out("mail") / "00001-00000104.msg");
  // The digest and size are those of the file as it stands on disk, so a message with failed
  // streams still gets a row that matches its bytes.
  EXPECT_NE(manifest.find(fmt::format("message,00001-00000104.msg,{},{}\n",
                                      shared::format_sha256_hex(shared::sha256(std::string_view(memo))), memo.size())),
            std::string::npos);
  // An attachment is listed under the message file that carries it, as message name, slash,
  // attachment name.
  EXPECT_NE(manifest.find("attachment,00001-00000104.msg/figures.txt,"), std::string::npos);

  const std::vector<std::string> paths = entry_paths(memo);
  for (const char* expected : {"/TarnwickConversionFidelity.txt", "/__nameid_version1.0/__substg1.0_00020102",
                               "/__nameid_version1.0/__substg1.0_00030102", "/__nameid_version1.0/__substg1.0_00040102",
                               "/__properties_version1.0", "/__recip_version1.0_#00000000/__properties_version1.0",
                               "/__attach_version1.0_#00000000/__substg1.0_37010102", "/__substg1.0_0070001F"}) {
    EXPECT_TRUE(contains(paths, expected)) << expected;
  }
  // Transport headers only from the header items stored singly: the Memo's Received item, and none
  // for the second Memo, whose header is stored only in $AdditionalHeaders.
  EXPECT_TRUE(contains(paths, "/__substg1.0_007D001F"));
  EXPECT_FALSE(contains(entry_paths(read_text(s.out("mail") / "00002-00000108.msg")), "/__substg1.0_007D001F"));
  // A stream that failed is absent, not present and empty, while the streams after it, such as the
  // recipient's properties and the attachment data above, were still written.
  EXPECT_FALSE(contains(paths, "/__substg1.0_0037001F"));
  EXPECT_FALSE(contains(paths, "/__recip_version1.0_#00000000/__substg1.0_3001001F"));
  // Message flags 1 (read), never 9 (unsent, which opens a received mail as a draft); has attachments.
  EXPECT_TRUE(holds(memo, hex("0300070E 06000000 01000000 00000000")));
  EXPECT_FALSE(holds(memo, hex("0300070E 06000000 09000000 00000000")));
  EXPECT_TRUE(holds(memo, hex("0B001B0E 06000000 01000000 00000000")));
}

// A note with only a form and a subject: no body, no sender and no recipients leave their
// properties out rather than writing them empty.
TEST(MsgFile, BlankPropertiesArePrunedAndNoRecipientStorageIsMade) {
  ExportSession s;
  const exports::ExportRequest request = app::make_export_request(s.app());
  nsf::NsfResult<nsf::Database> db = nsf::open_database(request.evidence);
  ASSERT_TRUE(db);
  const nsf::NoteHeader& note = note_with_id(s.app(), test_support::kOldMemoNote);
  // Builds the message in memory, without a file or manifest, and straight from the database, so
  // the result depends on this one note alone.
  auto built = exports::build_msg_file(*db, note, request.naming, nsf::read_note_body(*db, note), "<x@y.invalid>");
  ASSERT_TRUE(built.ok()) << built.error();
  EXPECT_TRUE(built->failures.empty());
  // Copied into a string because the helpers above read a string_view.
  const std::string file(built->bytes.begin(), built->bytes.end());
  const std::vector<std::string> paths = entry_paths(file);
  EXPECT_TRUE(contains(paths, "/__substg1.0_0037001F"));
  EXPECT_TRUE(contains(paths, "/__substg1.0_001A001F"));
  // In this order the ids are the plain body, sender name, To list, Cc list, HTML body and
  // transport headers.
  for (const char* pruned : {"/__substg1.0_1000001F", "/__substg1.0_0C1A001F", "/__substg1.0_0E04001F",
                             "/__substg1.0_0E03001F", "/__substg1.0_1013001F", "/__substg1.0_007D001F"}) {
    EXPECT_FALSE(contains(paths, pruned)) << pruned;
  }
  for (const std::string& path : paths) EXPECT_FALSE(path.starts_with("/__recip_") || path.starts_with("/__attach_")) << path;
  // No attachment: has-attachments 0.
  EXPECT_TRUE(holds(file, hex("0B001B0E 06000000 00000000 00000000")));
}

TEST(MsgFile, NumberedStoragesAndErrors) {
  ExportSession s;
  const exports::ExportRequest request = app::make_export_request(s.app());
  nsf::NsfResult<nsf::Database> db = nsf::open_database(request.evidence);
  ASSERT_TRUE(db);
  const nsf::NoteHeader& note = note_with_id(s.app(), test_support::kMemoNote);
  // Read once and given to both writes below, which differ only in where they fail.
  const std::optional<nsf::NoteBody> body = nsf::read_note_body(*db, note);
  // A failed property stream ends the write with an error naming it.
  const auto properties_fail = [](std::string_view path) -> std::optional<std::string> {
    // Fails the stream that holds the fixed-size values of the first recipient. Losing it is
    // treated as an error of the whole message, unlike a failed value stream, which is recorded
    // and passed over.
    if (path == "/__recip_version1.0_#00000000/__properties_version1.0") return "Read-only file system";
    return std::nullopt;
  };
  auto failed = exports::build_msg_file(*db, note, request.naming, body, "<x@y.invalid>", properties_fail);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "write recipient 0: Read-only file system");
  // A path whose folder is a file: the error of the one write, and no file.
  std::ofstream(s.out("plain")) << "x";
  // The parent of m.msg is the ordinary file made above, so the file cannot be created. Only the
  // start of the error is compared, as the rest of the text may vary with the system.
  auto written = exports::write_msg_file(s.out("plain") / "m.msg", *db, note, request.naming, body, "<x@y.invalid>");
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(written.error().starts_with("create cfb: ")) << written.error();
}

}  // namespace
