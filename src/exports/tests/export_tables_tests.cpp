// The fixed tables and texts of the document exports: format by extension, base names, the form
// table, the fidelity statements and README, the HTML rendering, the conversion summary, FILETIME
// conversion and manifest rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "exports/docs.hpp"
#include "exports/fidelity.hpp"
#include "exports/message_class.hpp"
#include "exports/rich_text_html.hpp"
#include "support/html_lines.hpp"
#include "support/nsf_image.hpp"

namespace {

using exports::ExportFormat;

// The format comes from the last extension of the file name, in either letter case. A dot in a
// folder name ("/out.pst/export") or further inside the name ("archive.pst.json") has no say, and
// ".pst" alone is a name without an extension, as std::filesystem also treats it. The remaining
// names here, with .json, .jsonl, .txt or no extension, give JSON lines rather than an error.
TEST(ExportTables, ExtensionPicksTheFormat) {
  const std::vector<std::pair<std::string, ExportFormat>> cases = {
      {"/out/case.pst", ExportFormat::Pst},         {"/out/case.PST", ExportFormat::Pst},
      {"/out/export.JSON", ExportFormat::JsonLines}, {"/out/export.jsonl", ExportFormat::JsonLines},
      {"/out/export.txt", ExportFormat::JsonLines},  {"/out/export", ExportFormat::JsonLines},
      {"/out/.pst", ExportFormat::JsonLines},        {"/out/mail.Eml", ExportFormat::Eml},
      {"/out/mail.msg", ExportFormat::Msg},          {"/out.pst/export", ExportFormat::JsonLines},
      {"/out/archive.pst.json", ExportFormat::JsonLines},
  };
  for (const auto& [name, format] : cases) EXPECT_EQ(exports::export_format_for(name), format) << name;
}

// Only the last extension is cut, so "archive.2021.nsf" keeps "archive.2021", and a leading dot
// belongs to the name. The fallback "nsf-export" covers three kinds of input: no path at all, a
// path ending in a slash, which has no file name, and a name holding the byte FF, which cannot
// occur in UTF-8.
TEST(ExportTables, BaseNameIsTheEvidenceStem) {
  const std::vector<std::pair<std::optional<std::filesystem::path>, std::string>> cases = {
      {std::filesystem::path("/cases/mail.nsf"), "mail"},
      {std::filesystem::path("/cases/archive.2021.nsf"), "archive.2021"},
      {std::filesystem::path("/cases/.hidden"), ".hidden"},
      {std::filesystem::path("/cases/noext"), "noext"},
      {std::filesystem::path("/cases/.."), ".."},
      {std::filesystem::path("/cases/"), "nsf-export"},
      {std::filesystem::path("/cases/bad\xFF.nsf"), "nsf-export"},
      {std::nullopt, "nsf-export"},
  };
  for (const auto& [path, stem] : cases) EXPECT_EQ(exports::export_base_name(path), stem);
  EXPECT_EQ(exports::export_root_folder_name("mail"), "mail");
  // A stem equal to the name of Outlook's own Deleted Items folder gets a suffix, which keeps the
  // two apart in the PST; an ordinary stem such as "mail" passes through unchanged.
  EXPECT_EQ(exports::export_root_folder_name("Deleted Items"), "Deleted Items (NSF export)");
}

// The form name is trimmed and compared without regard to ASCII case, and then has to match as a
// whole: "memo2" and "Memo (copy)" are not taken for Memo. A name outside the table, or a blank
// one, still gets a usable class, IPM.Note, but goes to Unfiled with recognised false.
TEST(ExportTables, FormTable) {
  struct Case {
    std::string form;
    // Views are enough here because the rows fill them from string literals, which live as long as
    // the program.
    std::string_view message_class, folder;
    bool recognised;
  };
  const std::vector<Case> cases = {
      {"Memo", "IPM.Note", "Mail", true},
      {"  MEMO \t", "IPM.Note", "Mail", true},
      {"memo", "IPM.Note", "Mail", true},
      {"\u00A0Memo\u2003", "IPM.Note", "Mail", true},  // Unicode white space is trimmed too
      {"NonDeliveryReport", "IPM.Note", "Mail", true},
      {"ReturnReceipt", "IPM.Note", "Mail", true},
      {"Appointment", "IPM.Appointment", "Calendar", true},
      {"Notice", "IPM.Appointment", "Calendar", true},
      {"Person", "IPM.Contact", "Contacts", true},
      {"Group", "IPM.Contact", "Contacts", true},
      {"ToDo", "IPM.Task", "Tasks", true},
      {"StickyNote", "IPM.StickyNote", "Notes", true},
      {"JournalEntry", "IPM.Activity", "Journal", true},
      {"Reply With History", "IPM.Note", "Unfiled", false},
      {"memo2", "IPM.Note", "Unfiled", false},
      {"Memo (copy)", "IPM.Note", "Unfiled", false},
      {"", "IPM.Note", "Unfiled", false},
      {"   ", "IPM.Note", "Unfiled", false},
      {"\u00C4PPOINTMENT", "IPM.Note", "Unfiled", false},  // non-ASCII capitals are not lowered
  };
  for (const Case& c : cases) {
    const exports::MessageClassMapping m = exports::map_form_to_message_class(c.form);
    EXPECT_EQ(m.message_class, c.message_class) << c.form;
    EXPECT_EQ(m.folder, c.folder) << c.form;
    EXPECT_EQ(m.recognised, c.recognised) << c.form;
  }
}

// The statements are checked by their line counts, their first and last lines and their line ends.
// MSG has 7 lines, the target line and six more; PST and EML have 8 each, and in the PST text the
// last one is about how messages are filed.
TEST(ExportTables, NotCarriedStatementsAndReadme) {
  const std::string msg = exports::list_not_carried_statements(exports::ConversionTarget::Msg);
  EXPECT_EQ(std::count(msg.begin(), msg.end(), '\n'), 7);
  // These lines go into the CSV manifest and the summary and end in a bare line feed; the README
  // further down uses CR LF instead.
  EXPECT_EQ(msg.find('\r'), std::string::npos);
  EXPECT_TRUE(msg.starts_with("# conversion_target,Outlook MSG\n# not_carried,Notes rich text layout: fonts, sizes, "
                              "colours, tables, sections and hotspots. Bold, italic, underline and strikethrough ARE "
                              "carried, as an HTML rendering beside the plain text\n"));
  EXPECT_TRUE(msg.ends_with("# not_carried,A Notes hierarchical name is carried with address type NOTES rather than "
                            "being claimed as SMTP\n"));
  const std::string pst = exports::list_not_carried_statements(exports::ConversionTarget::Pst);
  EXPECT_EQ(std::count(pst.begin(), pst.end(), '\n'), 8);
  EXPECT_TRUE(pst.ends_with("# not_carried,Messages are filed by the kind of note they are, not by the folders the "
                            "source used\n"));
  const std::string eml = exports::list_not_carried_statements(exports::ConversionTarget::Eml);
  EXPECT_TRUE(eml.starts_with("# conversion_target,RFC 5322 EML\n"));
  EXPECT_EQ(std::count(eml.begin(), eml.end(), '\n'), 8);
  // No line may end in a full stop, in all three texts.
  for (const std::string* text : {&msg, &pst, &eml}) EXPECT_EQ(text->find(".\n"), std::string::npos);

  const std::string readme = exports::render_conversion_fidelity_readme();
  // The row of 41 equals signs is exactly as long as the title above it, so a changed title needs
  // a changed number here.
  EXPECT_TRUE(readme.starts_with("TARNWICK NSF EXPORT - CONVERSION FIDELITY\r\n" + std::string(41, '=') +
                                 "\r\n\r\nTarget format: Outlook MSG\r\nWritten by:    tarnwick-rid-azorad 1.2.89\r\n"
                                 "\r\nA converted message is evidence about the conversion as well as about\r\n"
                                 "the source. What this conversion does NOT carry:\r\n\r\n  - Notes rich text layout"));
  EXPECT_TRUE(readme.ends_with("  - A Notes hierarchical name is carried with address type NOTES rather than being "
                               "claimed as SMTP\r\n\r\nEverything else in the message came from the note. Where a "
                               "value is\r\nabsent it is absent in the source, not dropped here.\r\n"));
  // Nine lines ahead of the statements, six statements and three closing lines make 18. A
  // statement added for MSG therefore changes this figure, the one below and the 7 above.
  EXPECT_EQ(std::count(readme.begin(), readme.end(), '\n'), 18);
  EXPECT_EQ(std::count(readme.begin(), readme.end(), '\r'), 18);
}

TEST(ExportTables, RichTextHtml) {
  using Run = nsf::TextRun;
  const std::string prefix = "<html><head><meta charset=\"utf-8\"></head><body>";
  const std::string suffix = "</body></html>";
  struct Case {
    // The values after the text are, in order, bold, italic, underline, strikethrough, whether the
    // run starts a paragraph, and the number of line feeds ahead of it. Rows that leave the last
    // one out expect no extra breaks.
    std::vector<Run> runs;
    std::optional<std::string> inner;  // of render_rich_text_html
    // False where no run has a style: the emphasis renderer then gives nothing, even though the
    // full renderer gives HTML.
    bool emphasis;                      // render_emphasis_html gives the same
  };
  // Tags nest in a fixed order, strong, em, u, s from the outside in. Within a run a line feed
  // becomes a br while a carriage return stays as it is, and an empty run with a style still
  // writes its tags and counts as emphasis. No runs at all give no HTML, not an empty page.
  const std::vector<Case> cases = {
      {{}, std::nullopt, false},
      {{{"A", false, false, false, false, false}, {"B", true, false, true, false, true}},
       "<p>A</p><p><strong><u>B</u></strong></p>", true},
      {{{"plain", false, false, false, false, true}}, "<p>plain</p>", false},
      {{{"all", true, true, true, true, false}}, "<p><strong><em><u><s>all</s></u></em></strong></p>", true},
      {{{"a<b 'c' \"d\" & e>", false, true, false, false, false}}, "<p><em>a&lt;b &#39;c&#39; &quot;d&quot; &amp; e&gt;</em></p>", true},
      {{{"x\ny\r", true, false, false, false, false}}, "<p><strong>x<br>y\r</strong></p>", true},
      {{{"", false, false, false, true, false}}, "<p><s></s></p>", true},
      // Line feeds of the plain text between runs: a line break each, the first one the paragraph
      // end when the run starts a paragraph; ahead of the first run, line breaks all.
      {{{"A", false, false, false, false, false, 0}, {"B", true, false, false, false, false, 1}},
       "<p>A<br><strong>B</strong></p>", true},
      {{{"A", false, false, false, false, false, 0}, {"B", false, true, false, false, true, 3}},
       "<p>A</p><p><br><br><em>B</em></p>", true},
      {{{"A", false, false, false, false, true, 2}}, "<p><br><br>A</p>", false},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> html = exports::render_rich_text_html(c.runs);
    // Has to be an ASSERT: if HTML came back for a row that expects none, the comparison below
    // would dereference an empty optional.
    ASSERT_EQ(html.has_value(), c.inner.has_value());
    if (html) {
      EXPECT_EQ(*html, prefix + *c.inner + suffix);
    }
    const std::optional<std::string> emphasis = exports::render_emphasis_html(c.runs);
    EXPECT_EQ(emphasis.has_value(), c.emphasis);
    if (emphasis) {
      // Compares the whole page, so the emphasis renderer must also write the same head and
      // closing tags and include the unstyled runs.
      EXPECT_EQ(emphasis, html);
    }
  }
}

// Bodies built from rich-text records: the HTML read back gives the plain text's lines.
TEST(ExportTables, RichTextHtmlKeepsThePlainTextLines) {
  using test_support::cd_paragraph;
  using test_support::cd_text;
  // Puts the records end to end in the order given, as one body's bytes; the renderer sees no
  // trace of where one call's bytes ended.
  const auto join = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> records;
    std::string inner;
  };
  // The second argument of cd_text carries the style: 0x01 comes out as strong, 0x02 as em, 0x04
  // as u and 0x08 as s. With paragraph records present, text records run on within a line, so
  // "Two" and "x\ny" give "Twox", a break, then "y"; without them each text record is a line of
  // its own. The first paragraph record adds no empty paragraph, and a record holding only the
  // byte 7F leaves a blank line.
  const std::vector<Case> cases = {
      {"style changes inside a paragraph",
       join({cd_paragraph(0x81), cd_text("Refer to the "), cd_text("Help", 0x02), cd_text(" database.")}),
       "<p>Refer to the <em>Help</em> database.</p>"},
      {"no paragraph record: a line per text record",
       join({cd_text("Refer to the "), cd_text("Help", 0x02), cd_text(" database.")}),
       "<p>Refer to the <br><em>Help</em><br> database.</p>"},
      {"no paragraph record: an empty text record is a blank line",
       join({cd_text("Editing", 0x01), cd_text("The speller."), cd_text(""), cd_text("Accept", 0x04)}),
       "<p><strong>Editing</strong><br>The speller.<br><br><u>Accept</u></p>"},
      {"paragraph records", join({cd_paragraph(), cd_text("One", 0x01), cd_paragraph(), cd_text("Two"), cd_text("x\ny")}),
       "<p><strong>One</strong></p><p>Twox<br>y</p>"},
      {"blank lines ahead of the text", join({cd_text(""), cd_text("\x7F"), cd_text("Hi", 0x08)}), "<p><br><br><s>Hi</s></p>"},
  };
  for (const Case& c : cases) {
    // One pass over the records yields both the plain text and the runs. The HTML is made from the
    // runs alone, so comparing it with body.text below shows whether the runs carry every line
    // end.
    const nsf::NoteBody body = nsf::render_rich_text(nsf::iterate_cd_records(c.records, 0));
    const std::optional<std::string> html = exports::render_rich_text_html(body.runs);
    ASSERT_TRUE(html) << c.name;
    EXPECT_EQ(*html, "<html><head><meta charset=\"utf-8\"></head><body>" + c.inner + "</body></html>") << c.name;
    const test_support::HtmlLines read = test_support::read_html_lines(*html);
    EXPECT_EQ(read.text, body.text) << c.name;
    // Text with n line feeds has n + 1 lines, and in the HTML each paragraph opens one line and
    // each break another. For "One", "Twox", "y" that is two paragraphs and one break, 3, against
    // two line feeds plus 1. This catches a break that is written twice or lost at a paragraph
    // end.
    EXPECT_EQ(read.breaks + read.paragraphs, static_cast<std::size_t>(std::count(body.text.begin(), body.text.end(), '\n')) + 1)
        << c.name;
  }
}

TEST(ExportTables, FiletimeOfTimedate) {
  // Lays out the eight bytes of a TIMEDATE: two 32-bit words, each with its lowest byte first. Day
  // 2,440,588 is 0x253D8C and becomes 8C 3D 25 00.
  const auto timedate = [](std::uint32_t ticks, std::uint32_t word) {
    std::vector<std::uint8_t> v(8);
    for (int i = 0; i < 4; ++i) {
      v[i] = static_cast<std::uint8_t>(ticks >> (8 * i));
      v[4 + i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
    return v;
  };
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::int64_t filetime;
  };
  // The first word counts hundredths of a second since midnight, each worth 100,000 FILETIME
  // units, so 100 ticks add 10,000,000, one second. The low 24 bits of the second word are the
  // Julian day; day 2,305,814 is 1601-01-01, where FILETIME starts, and a day has 864,000,000,000
  // units. Days 2,400,000 to 2,550,000 are accepted, both ends included. A day outside them, a
  // tick count of a full day (8,640,000) or fewer than eight bytes gives 0.
  const std::vector<Case> cases = {
      // 1970-01-01 00:00:00 UTC is Julian day 2,440,588: 116444736000000000 in FILETIME.
      {timedate(0, 2'440'588), 116'444'736'000'000'000},
      {timedate(100, 2'440'588 | 0x45000000u), 116'444'736'010'000'000},  // zone bits are ignored
      {timedate(8'639'999, 2'400'000), (2'400'000LL - 2'305'814) * 864'000'000'000 + 863'999'900'000},
      {timedate(0, 2'550'000), (2'550'000LL - 2'305'814) * 864'000'000'000},
      {timedate(8'640'000, 2'440'588), 0},
      {timedate(0, 2'399'999), 0},
      {timedate(0, 2'550'001), 0},
      {{1, 2, 3}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(exports::timedate_to_filetime(c.bytes), c.filetime);
}

TEST(ExportTables, ConversionSummaryOrder) {
  exports::PstConversionFacts facts;
  // Listed in another order than the summary prints them, so the expected text shows that the
  // lines are put in order.
  facts.folder_counts = {{"Unfiled", 1}, {"Mail", 2}};
  // Names from the database land in comma-separated comment lines. A comma turns into a semicolon
  // and a line feed into a space, so a form name can neither add a field nor begin a line of its
  // own.
  facts.unrecognised_forms = {{"Memo, old", 1}, {"Invoice\n# injected", 2}};
  // The ten figures from here on all differ, so two counters swapped in the summary would show up
  // in the comparison.
  facts.notes_with_transport_headers_preserved = 3;
  facts.notes_with_attachments = 4;
  facts.attachments_carried = 5;
  facts.attachments_not_read = 1;
  facts.non_document_notes_skipped = 6;
  facts.deletion_stubs_skipped = 2;
  facts.recipients_written = 7;
  facts.recipients_without_routable_address = 8;
  facts.bodies_with_emphasis_rendered_as_html = 9;
  // Because this is not 0, the filed_by_notes_folder line is expected too, with its own figure
  // still 0; the empty facts further down leave that line out.
  facts.folder_membership_not_recovered = 10;
  const std::string summary = exports::write_pst_conversion_summary(facts);
  EXPECT_EQ(summary,
            "# conversion,NSF document notes to Outlook PST messages\n"
            "# folder,Mail,2\n"
            "# folder,Unfiled,1\n"
            "# notes_with_transport_headers_preserved,3\n"
            "# notes_with_attachments,4,attachments_carried,5\n"
            "# attachments_not_read,1\n"
            "# non_document_notes_skipped,6\n"
            "# deletion_stubs_skipped,2\n"
            "# recipients_written,7,without_routable_address,8\n"
            "# bodies_with_emphasis_rendered_as_html,9\n"
            "# filed_by_notes_folder,0\n"
            "# folder_membership_not_recovered,10,these messages existed in the mailbox and their folder could not "
            "be determined - this is not a finding that they were unfiled\n"
            "# unrecognised_form,Invoice # injected,2,written as IPM.Note in Unfiled\n"
            "# unrecognised_form,Memo; old,1,written as IPM.Note in Unfiled\n" +
                exports::list_not_carried_statements(exports::ConversionTarget::Pst));

  // Lines for figures that are 0 and only added when not 0 stay out.
  const std::string plain = exports::write_pst_conversion_summary({});
  // "# folder," is written with its hash sign and comma so that it matches only a folder count,
  // not "# folder_membership_not_recovered" or the word in the closing statements.
  for (const char* absent : {"attachments_not_read", "deletion_stubs_skipped", "filed_by_notes_folder", "# folder,"}) {
    EXPECT_EQ(plain.find(absent), std::string::npos) << absent;
  }
}

TEST(ExportTables, ManifestRowsAndHeader) {
  const std::vector<std::uint8_t> none;
  // The SHA-256 of zero bytes. An empty attachment still gets a full row, with this digest and
  // size 0.
  const std::string empty_sha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ(exports::manifest_row("attachment", "0x00000104/a.txt", none), "attachment,0x00000104/a.txt," + empty_sha + ",0\n");
  // A path with a comma, a line feed or a carriage return is put in quotes and otherwise kept as
  // it is, so the manifest still names the exact path.
  EXPECT_EQ(exports::manifest_row("attachment", "0x1/a,b", none), "attachment,\"0x1/a,b\"," + empty_sha + ",0\n");
  EXPECT_EQ(exports::manifest_row("attachment", "0x1/a\nb", none), "attachment,\"0x1/a\nb\"," + empty_sha + ",0\n");
  EXPECT_EQ(exports::manifest_row("attachment", "0x1/a\rb", none), "attachment,\"0x1/a\rb\"," + empty_sha + ",0\n");

  // Header lines are comments and have no quoting to fall back on, so here line breaks in the
  // source path become spaces: "evil\nname\r.nsf" is printed as "evil name .nsf" and cannot begin
  // a line of its own.
  const std::string header = exports::make_manifest_header({"/cases/evil\nname\r.nsf", "2024-03-05T14:07:09+00:00"},
                                                           empty_sha, 3);
  EXPECT_EQ(header,
            "# Tarnwick Zaruverov RID Azorad 1.2.89 chain-of-custody manifest\n"
            "# generated_utc: 2024-03-05T14:07:09+00:00\n"
            "# source_file: /cases/evil name .nsf\n"
            "# source_sha256: " + empty_sha + "\n"
            "# notes_exported: 3\n");
  // An empty source path keeps its line, with nothing after the colon, so the header has the same
  // lines either way.
  EXPECT_TRUE(exports::make_manifest_header({"", "t"}, empty_sha, 0).find("# source_file: \n") != std::string::npos);
}

// The input has A twice and B/C without an entry for B. The tree lists A once and adds the missing
// B, and each parent stands ahead of its children, so folders can be created in list order.
TEST(ExportTables, NotesFolderTreeListsParentsFirst) {
  const std::vector<exports::NotesFolder> folders = {
      {{"B", "C"}, ""}, {{"A"}, ""}, {{"A", "B"}, ""}, {{"A"}, ""}, {{"AB"}, ""}};
  const exports::NotesFolderTree tree = exports::build_notes_folder_tree(folders);
  const std::vector<exports::FolderPath> expected = {{"A"}, {"A", "B"}, {"AB"}, {"B"}, {"B", "C"}};
  EXPECT_EQ(tree.paths, expected);
  // Folders alone, with no notes filed in them, add nothing to the membership.
  EXPECT_TRUE(tree.membership.empty());
}

}  // namespace
