// The examination report's model, its HTML and PDF forms and the save with its sidecar, over small
// hand-made sessions: tables of model states against the pieces of text each must produce.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "exports/html_report.hpp"
#include "exports/pdf_report.hpp"
#include "exports/pdf_writer.hpp"
#include "exports/report_panel.hpp"
#include "shared/format.hpp"
#include "support/file_size_limit.hpp"
#include "support/run_tool.hpp"
#include "support/temp_env.hpp"

namespace exports {
namespace {

namespace fs = std::filesystem;

const custody::ToolIdentity kIdentity{std::string(64, 'e'), "/opt/tarnwick/bin/tarnwick", "1.2.89", "unsigned"};

nsf::NoteHeader note(std::uint16_t note_class, std::uint32_t hundredths = 0, std::uint32_t julian_day = 0) {
  nsf::NoteHeader header{};
  header.note_class = note_class;
  for (int i = 0; i < 4; ++i) {
    header.modified[i] = static_cast<std::uint8_t>(hundredths >> (8 * i));
    header.modified[4 + i] = static_cast<std::uint8_t>(julian_day >> (8 * i));
  }
  return header;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// A session with a few notes over a small evidence text; tests change what they look at.
struct Session {
  test_support::ScratchHome home;
  std::string evidence = "evidence bytes";
  std::vector<nsf::NoteHeader> notes{note(0x0001), note(0x0001), note(0x8004)};
  std::vector<custody::SessionArtifact> artifacts;
  std::vector<attachments::StoredAttachment> inventory;
  ReportForm form;
  ReportInputs inputs;

  Session() {
    inputs.tool_version = "1.2.89";
    inputs.generated_utc = "2026-01-02T03:04:05.5+00:00";
    inputs.evidence_path_text = "/cases/mail.nsf";
    inputs.tool_identity = &kIdentity;
    inputs.non_note_summary.present = true;
  }
  const ReportInputs& ready() {
    inputs.form = &form;
    inputs.evidence_bytes = {reinterpret_cast<const std::uint8_t*>(evidence.data()), evidence.size()};
    inputs.notes = notes;
    inputs.artifacts = artifacts;
    return inputs;
  }
  std::string html() { return render_html_report(ready()); }
  std::string pdf() {
    auto bytes = render_pdf_report(ready());
    EXPECT_TRUE(bytes.ok());
    return bytes.ok() ? *bytes : std::string();
  }
};

bool contains(const std::string& text, std::string_view piece) { return text.find(piece) != std::string::npos; }

// The text objects of an uncompressed PDF of ours: (font, size, x, y, shown string).
struct DrawnText {
  std::string font;
  double size = 0, x = 0, y = 0;
  std::string text;
};
std::vector<DrawnText> drawn_texts(const std::string& pdf) {
  std::vector<DrawnText> out;
  static const std::regex kText(R"(BT\n/(F\d) ([0-9.]+) Tf\n([0-9.-]+) ([0-9.-]+) Td\n\(((?:[^()\\]|\\.)*)\) Tj\nET)");
  for (std::sregex_iterator it(pdf.begin(), pdf.end(), kText), end; it != end; ++it) {
    out.push_back({(*it)[1], std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]), (*it)[5]});
  }
  return out;
}

bool drawn(const std::string& pdf, std::string_view text) {
  for (const DrawnText& t : drawn_texts(pdf)) {
    if (t.text == text) return true;
  }
  return false;
}

TEST(ReportFormat, SizeUnits) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},           {1023, "1023 B"},          {1024, "1.0 KB"},
      {1536, "1.5 KB"},     {1048576, "1.0 MB"},       {std::uint64_t{1} << 40, "1.0 TB"},
      {std::uint64_t{5} << 50, "5120.0 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size_units(bytes), text) << bytes;
}

TEST(ReportFormat, WrapText) {
  struct Case {
    std::string text;
    std::size_t width;
    std::vector<std::string> lines;
    AfterCut after_cut = AfterCut::SameLine;
  };
  const std::string hash = std::string(62, 'a') + "14";
  const std::string source_row = hash + " - 16 notes - enumerated, reported";
  const Case cases[] = {
      {hash, 62, {std::string(62, 'a'), "14"}},
      {"one two three", 7, {"one two", "three"}},
      {"  a \t b\r\n", 10, {"a b", ""}},
      {"", 10, {""}},
      {"x\n\ny", 10, {"x", "", "y"}},
      {"ab " + std::string(5, 'c') + " d", 4, {"ab", "cccc", "c d"}},
      // A character the fonts cannot show weighs its code point text, which is never cut: "<U+BA54>" is 8.
      {"\xEB\xA9\x94\xEB\xAA\xA8 ab", 19, {"\xEB\xA9\x94\xEB\xAA\xA8 ab"}},
      {"\xEB\xA9\x94\xEB\xAA\xA8 ab", 18, {"\xEB\xA9\x94\xEB\xAA\xA8", "ab"}},
      {"\xE3\x83\x8E\xE3\x83\xBC\xE3\x83\x88 x", 20, {"\xE3\x83\x8E\xE3\x83\xBC", "\xE3\x83\x88 x"}},
      {"\xF0\x9F\x98\x80\xE3\x83\x8E", 9, {"\xF0\x9F\x98\x80", "\xE3\x83\x8E"}},
      // The end of a cut hash and the words after it: one line, or (for hashes and paths) two.
      {source_row, 62, {std::string(62, 'a'), "14 - 16 notes - enumerated, reported"}},
      {source_row, 62, {std::string(62, 'a'), "14", "- 16 notes - enumerated, reported"}, AfterCut::NewLine},
      {"x " + hash + " y z\n" + hash, 62, {"x", std::string(62, 'a'), "14", "y z", std::string(62, 'a'), "14"},
       AfterCut::NewLine},
      {"one two three", 7, {"one two", "three"}, AfterCut::NewLine},
  };
  for (const Case& c : cases) EXPECT_EQ(pdf_wrap_text(c.text, c.width, c.after_cut), c.lines) << c.text;
}

TEST(ReportModel, ClassesRangeAndCounts) {
  Session s;
  // 2020-01-01 is Julian day 2458850; a day out of range and a pre-1970 day take no part.
  s.notes = {note(0x0001, 100, 2458850), note(0x8004, 0, 2458851), note(0x0040), note(0x0002, 0, 2440000),
             note(0x0001, 8'640'000, 2458860), note(0x0008)};
  const ReportModel model = build_report_model(s.ready());
  EXPECT_EQ(model.documents, 2u);
  EXPECT_EQ(model.design_notes, 2u);  // 0x8004 and 0x0008
  EXPECT_EQ(model.other_classes, 2u);
  ASSERT_TRUE(model.modification_range);
  EXPECT_EQ(model.modification_range->first, "2020-01-01");
  EXPECT_EQ(model.modification_range->second, "2020-01-02");
  EXPECT_EQ(model.class_counts, (std::vector<ClassCount>{{0x0001, 2}, {0x0002, 1}, {0x0008, 1}, {0x0040, 1}, {0x8004, 1}}));
  EXPECT_EQ(model.source_sha256, shared::format_sha256_hex(shared::sha256(std::string_view("evidence bytes"))));
  EXPECT_EQ(model.signature_status, 2);

  s.notes = {note(0x0001, 0, 2440000), note(0x0001, 0, 2'600'000)};
  EXPECT_FALSE(build_report_model(s.ready()).modification_range);
}

TEST(ReportModel, ArtifactsAreHashedAsTheyStandNow) {
  Session s;
  const fs::path present = s.home.root() / "export.jsonl";
  write_file(present, std::string(3 << 20, 'x'));
  const std::string evidence = shared::format_sha256_hex(shared::sha256(std::string_view(s.evidence)));
  // The third was written from another evidence opened in the same run: not this report's.
  s.artifacts = {{present, custody::ArtifactKind::NoteExport, true, evidence},
                 {s.home.root() / "gone.eml", custody::ArtifactKind::Report, true, evidence},
                 {present, custody::ArtifactKind::Attachment, true, std::string(64, 'b')}};
  const ReportModel model = build_report_model(s.ready());
  ASSERT_EQ(model.artifacts.size(), 2u);
  EXPECT_EQ(model.artifacts[0].sha256, shared::format_sha256_hex(shared::sha256(std::string_view(read_file(present)))));
  EXPECT_EQ(model.artifacts[0].bytes, 3u << 20);
  EXPECT_EQ(model.artifacts[0].kind, "NoteExport");
  EXPECT_TRUE(model.artifacts[1].missing);
  EXPECT_EQ(model.artifacts[1].sha256, "");
  EXPECT_EQ(model.artifacts[1].bytes, 0u);
  EXPECT_TRUE(contains(s.html(), "<tr><td>gone.eml</td><td>Report</td><td class=\"num\">-</td><td class=\"bad\">file no longer present</td></tr>"));

  // With only the other evidence's export, both reports say that none came from this evidence.
  s.artifacts.erase(s.artifacts.begin(), s.artifacts.begin() + 2);
  EXPECT_TRUE(contains(s.html(), "<h2>Exported artifacts</h2>\n<p class=\"muted\">No artifacts were exported from this "
                                 "evidence in this session.</p>"));
  EXPECT_TRUE(drawn(s.pdf(), "No artifacts were exported from this evidence in this session."));
}

attachments::StoredAttachment attachment(std::string name, std::uint64_t size, std::optional<std::string_view> sniffed) {
  attachments::StoredAttachment row;
  row.rrv = 0x1234;
  row.name = std::move(name);
  row.size = size;
  row.sniffed = sniffed;
  return row;
}

TEST(ReportModel, AttachmentObservations) {
  Session s;
  s.inventory = {attachment("report.pdf", 10, "zip"), attachment("README", 20, "pdf"), attachment("empty.doc", 0, std::nullopt),
                 attachment("fine.docx", 5, "zip")};
  s.inputs.attachments = &s.inventory;
  const ReportModel model = build_report_model(s.ready());
  EXPECT_EQ(*model.observations, (std::vector<AttachmentObservation>{
                                     {0x1234, "report.pdf", "content contradicts the extension: .pdf but content is zip"},
                                     {0x1234, "empty.doc", "content could not be extracted"}}));
  EXPECT_EQ(model.attachments_found, 4u);
  EXPECT_EQ(model.total_content_bytes, 35u);
  EXPECT_EQ(model.name_only_attachments, 1u);
  EXPECT_EQ(model.contradicting_attachments, 1u);
  EXPECT_FALSE(model.observations_capped);
}

TEST(ReportModel, ObservationsStopAtTwoHundred) {
  for (const std::size_t qualifying : {200u, 201u, 250u}) {
    Session s;
    s.inventory.assign(qualifying, attachment("x.pdf", 0, std::nullopt));
    s.inputs.attachments = &s.inventory;
    const ReportModel model = build_report_model(s.ready());
    EXPECT_EQ(model.observations->size(), 200u);
    EXPECT_EQ(model.observations_capped, qualifying > 200);
    EXPECT_EQ(model.name_only_attachments, qualifying);
    const bool capped_line = qualifying > 200;
    EXPECT_EQ(contains(s.html(), "<p class=\"warn\">Only the first 200 observations are listed.</p>"), capped_line);
    // The PDF gives the number as the HTML report does.
    EXPECT_EQ(drawn(s.pdf(), "Only the first 200 observations are listed."), capped_line);
  }
}

TEST(HtmlReport, EscapesAndFormTexts) {
  EXPECT_EQ(escape_html("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  Session s;
  s.form = {"  ", "\t", "", "a<b\nc"};
  const std::string html = s.html();
  EXPECT_TRUE(contains(html, "<tr><th>Examiner</th><td><span class=\"muted\">not recorded</span></td></tr>\n"
                             "<tr><th>Case reference</th><td><span class=\"muted\">not recorded</span></td></tr>\n"
                             "<tr><th>Evidence reference</th><td><span class=\"muted\">not recorded</span></td></tr>\n"
                             "<tr><th>Examiner notes</th><td>a&lt;b<br>c</td></tr>\n"));
  s.inputs.evidence_path_text = "/cases/<script>.nsf";
  EXPECT_TRUE(contains(s.html(), "<td class=\"mono\">/cases/&lt;script&gt;.nsf</td>"));
  EXPECT_FALSE(contains(s.html(), "ODS version"));
  EXPECT_TRUE(contains(html, "<tr><td>Special <span class=\"muted\">(0x8004)</span></td><td class=\"num\">1</td></tr>"));
  EXPECT_TRUE(html.starts_with("<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"));
  EXPECT_TRUE(html.ends_with("</footer>\n</body>\n</html>\n"));
}

TEST(HtmlReport, SectionVariants) {
  struct Case {
    const char* name;
    std::function<void(Session&)> set;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  search::Register empty_register{1, "case", {}};
  search::Register with_sources{1, "case", {}};
  search::Source enumerated;
  enumerated.sha256 = std::string(64, 'a');
  enumerated.paths = {"/cases/a.nsf"};
  enumerated.notes = 12;
  enumerated.first_seen_utc = "2026-01-01T00:00:00+00:00";
  enumerated.coverage.enumerated = true;
  search::Source opened = enumerated;
  opened.sha256 = std::string(64, 'b');
  opened.paths = {};
  opened.notes.reset();
  opened.first_seen_utc = "2025-01-01T00:00:00+00:00";
  opened.coverage = {};
  with_sources.sources = {{enumerated.sha256, enumerated}, {opened.sha256, opened}};

  const Case cases[] = {
      {"no register", [](Session&) {}, {}, {"<h2>Case sources</h2>"}},
      {"register without sources",
       [&](Session& s) { s.inputs.case_register = &empty_register; },
       {"<h2>Case sources</h2>\n<p>No databases have been registered under this case reference.</p>\n<h2>Tool</h2>"},
       {}},
      {"register with sources",
       [&](Session& s) { s.inputs.case_register = &with_sources; },
       {"<tr><td>bbbbbbbbbbbbbbbb</td><td class=\"mono\">" + std::string(64, 'b') +
            "</td><td class=\"num\">not enumerated</td><td class=\"bad\">opened, nothing examined</td><td>2025-01-01T00:00:00+00:00</td></tr>\n"
            "<tr><td>a.nsf</td><td class=\"mono\">" + std::string(64, 'a') +
            "</td><td class=\"num\">12</td><td class=\"mono\">enumerated</td>"},
       {}},
      {"nothing withheld", [](Session&) {},
       {"<h2>Withheld entries</h2>\n<p class=\"ok\">Every RRV entry resolved to an identity-verified note. Nothing was withheld.</p>\n<h2>"},
       {"Total withheld"}},
      {"unreadable records",
       [](Session& s) {
         s.inputs.withheld_total = 5;
         s.inputs.unreadable_note_records = 2;
       },
       {"<td class=\"bad\">2</td>", "<p class=\"bad\">2 entries point at records"},
       {"No withheld entry represents"}},
      {"no carve", [](Session&) {}, {"No carving scan was run in this session."}, {}},
      // The plain byte count: the sentence goes on with the word "bytes" itself.
      {"carve without candidates, cancelled",
       [](Session& s) { s.inputs.carve = CarveSummary{1610612736, 0, 0, 1, true, 0}; },
       {"<p>A carving scan covered 1610612736 bytes and found no candidate records."},
       {"did not complete", "GB bytes"}},
      {"carve with candidates over sittings",
       [](Session& s) { s.inputs.carve = CarveSummary{4096, 3, 0x1F000, 2, true, 1}; },
       {"A carving scan covered 4096 bytes and recovered 3 CANDIDATE record(s).",
        "The run did not complete: it hit the result cap.", "Assembled across 2 sittings, resumed at offset 0x1F000."},
       {}},
      {"coverage not computed", [](Session&) {}, {"<p class=\"muted\">Not computed for this report.</p>"}, {}},
      {"coverage complete",
       [](Session& s) {
         s.inputs.field_coverage = {true, 0, 0, 0, 0};
         s.inputs.field_not_read = {{"Body", 3}};
       },
       {"<h2>Field coverage</h2>\n<p>Every field every note declares was read.</p>\n<h2>"},
       {"Field not read"}},
      {"coverage with unread fields",
       [](Session& s) {
         s.inputs.field_coverage = {true, 2, 3, 10, 4};
         s.inputs.field_not_read = {{"<Body>", 3}};
       },
       {"<p class=\"bad\">2 note(s) declare field(s)", "reached: 3 field(s) in total.",
        "Separately, 7 declared item(s) across 4 note(s)", "<tr><td>&lt;Body&gt;</td><td class=\"num\">3</td></tr>"},
       {}},
      {"coverage absent by design",
       [](Session& s) { s.inputs.field_coverage = {true, 0, 0, 6, 2}; },
       {"<p class=\"ok\">No declared field went unread. 2 note(s) recovered fewer items than they declare, and all 6 of"},
       {}},
      {"non-note records",
       [](Session& s) { s.inputs.non_note_summary = {true, 3, 2048, 1}; },
       {"<p class=\"bad\">3 record(s) totalling 2.0 KB are pointed at", "<p class=\"bad\">1 of them declare no usable length"},
       {}},
      {"no custody segment", [](Session&) {},
       {"<p class=\"bad\">No custody log segment was found for this evidence."}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    c.set(s);
    const std::string html = s.html();
    for (const std::string& piece : c.present) EXPECT_TRUE(contains(html, piece)) << piece;
    for (const std::string& piece : c.absent) EXPECT_FALSE(contains(html, piece)) << piece;
  }
}

// Writes a custody segment for the session's evidence whose seal does not verify.
TEST(HtmlReport, InvalidSealIsMarkedBad) {
  Session s;
  const std::string sha = shared::format_sha256_hex(shared::sha256(std::string_view(s.evidence)));
  const fs::path folder = s.home.app_data() / "chain-of-custody";
  fs::create_directories(folder);
  write_file(folder / (sha + ".log"), "2026-01-01T00:00:00.000Z\tOPEN_FILE\tx\t\nSIGNATURE: AAAA\n");
  const std::string html = s.html();
  const std::regex bad_row(R"(<tr><td>[0-9a-f]{64}\.log</td><td class="num">\d+</td><td class="bad">[^<]*(INVALID|could not verify)[^<]*</td>)");
  EXPECT_TRUE(std::regex_search(html, bad_row)) << html.substr(html.find("<h2>Chain of custody</h2>"), 900);
  const std::string pdf = s.pdf();
  EXPECT_TRUE(contains(pdf, "0.7 0.13 0.13 rg\nBT\n/F3"));  // the segment row in red
}

TEST(HtmlReport, SignatureStatusTextsSpeakOfThePackageChecksum) {
  EXPECT_EQ(signature_status_text(0).word, "package checksum valid");
  EXPECT_TRUE(contains(std::string(signature_status_text(0).explanation), "checksum its Debian package recorded"));
  EXPECT_FALSE(contains(std::string(signature_status_text(0).explanation), "code signature"));
  EXPECT_FALSE(contains(std::string(signature_status_text(1).explanation), "code signature"));
  EXPECT_EQ(signature_status_text(2).word, "unsigned build");
  EXPECT_EQ(signature_status_text(3).word, "not established");
}

// Deletion stubs keep the document bit: both reports count them among the documents and say how many
// they are. A note record shorter than its layout's header is a stub; without a file header no
// layout is known and none is named.
TEST(ReportModel, DeletionStubsAreNamedBesideTheDocuments) {
  Session s;
  nsf::FileHeader header;
  header.ods = nsf::Ods{43};
  nsf::NoteHeader stub = note(0x0001);
  stub.record_size = 64;
  nsf::NoteHeader full = note(0x0001);
  full.record_size = 400;
  nsf::NoteHeader design_stub = note(0x0008);
  design_stub.record_size = 64;
  s.notes = {full, stub, stub, design_stub};
  s.inputs.file_header = header;
  const std::string html = s.html();
  EXPECT_TRUE(contains(html, "<tr><th>Documents</th><td>3 (2 deletion stubs)</td></tr>")) << html;
  EXPECT_TRUE(drawn(s.pdf(), R"(3 \(2 deletion stubs\))"));  // brackets escaped in a PDF string
  s.notes = {full, stub};
  EXPECT_TRUE(contains(s.html(), "<tr><th>Documents</th><td>2 (1 deletion stub)</td></tr>"));
  s.inputs.file_header.reset();
  EXPECT_TRUE(contains(s.html(), "<tr><th>Documents</th><td>2</td></tr>"));
}

TEST(PdfReport, DocumentStructure) {
  Session s;
  const std::string pdf = s.pdf();
  EXPECT_TRUE(pdf.starts_with("%PDF-1.3\n"));
  // Version 1.3 has no optional content: no group, no layer, no marked-content layer. The PDF/X
  // version key is there but empty: it names no version, and no output intent backs a claim.
  for (const char* piece : {"/OCProperties", "/OCG", "/OC ", "BDC", "/Metadata", "/OutputIntents", "/FontFile"}) {
    EXPECT_FALSE(contains(pdf, piece)) << piece;
  }
  EXPECT_TRUE(contains(pdf, "/Title (NSF Examination Report) /Author () /Creator () /Producer () /Subject () "
                            "/Keywords () /Identifier () /GTS_PDFXVersion () /CreationDate "));
  EXPECT_TRUE(contains(pdf, "/CreationDate (D:20260102030405+00'00') /ModDate (D:20260102030405+00'00') /Trapped /False"));
  EXPECT_TRUE(contains(pdf, "/MediaBox [0 0 595.276 841.89]"));
  EXPECT_TRUE(drawn(pdf, "Tarnwick Zaruverov RID Azorad 1.2.89 - generated 2026-01-02T03:04:05.5+00:00 UTC"));
  EXPECT_FALSE(drawn(pdf, "CASE SOURCES"));
  EXPECT_TRUE(drawn(pdf, "NON-NOTE RECORDS"));
  EXPECT_FALSE(contains(pdf, "Field coverage"));
  EXPECT_FALSE(contains(pdf, "code point"));
}

TEST(PdfReport, EvidenceTextCannotAddOperators) {
  Session s;
  s.inputs.evidence_path_text = "/x) Tj ET BT /F1 40 Tf (\\";
  s.form.examiner = "(nested) \\ back";
  const std::string pdf = s.pdf();
  EXPECT_TRUE(contains(pdf, "(/x\\) Tj ET BT /F1 40 Tf \\(\\\\) Tj"));
  EXPECT_TRUE(contains(pdf, "(\\(nested\\) \\\\ back) Tj"));
  EXPECT_FALSE(contains(pdf, "/F1 40 Tf\n"));
}

TEST(PdfReport, CharactersOutsideWinAnsiAreWrittenAsCodePointsWithANote) {
  Session s;
  s.form.examiner = "\xCE\x95\xCE\xBB\xCE\xAD\xCE\xBD\xCE\xB7 M\xC3\xBCller \xE2\x82\xAC";  // Greek, u-umlaut, euro
  const std::string pdf = s.pdf();
  EXPECT_TRUE(drawn(pdf, "<U+0395><U+03BB><U+03AD><U+03BD><U+03B7> M\\374ller \\200"));
  const std::vector<DrawnText> texts = drawn_texts(pdf);
  // The note is the first paragraph after the title lines, in grey.
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[2].text.rfind("Characters that the standard PDF fonts cannot show", 0), 0u) << texts[2].text;
  EXPECT_TRUE(contains(pdf, "0.45 0.45 0.45 rg\nBT\n/F1 8.5 Tf\n51.024 " ));

  Session latin;
  latin.form.examiner = "M\xC3\xBCller";
  EXPECT_FALSE(contains(latin.pdf(), "cannot show"));
}

// A Korean examiner note, a Japanese file name and template name, and a character above U+FFFF read
// back by an independent reader (pdftotext) as their code points, on the lines they were typed on;
// nothing reads as "?", and the note says how to read them.
TEST(PdfReport, EveryCharacterReadsBackAsItsCodePoint) {
  Session s;
  nsf::FileHeader header;
  header.ods = nsf::Ods{52};
  header.master_template = "\xE3\x83\x8E\xE3\x83\xBC\xE3\x83\x88";  // ノート
  s.inputs.file_header = header;
  s.inputs.evidence_path_text = "/cases/\xE8\xA8\xBC\xE6\x8B\xA0.nsf";  // 証拠
  s.form.examiner = "\xF0\x9F\x98\x80 Kim";
  s.form.notes = "\xEB\xA9\x94\xEB\xAA\xA8: \xEC\xA6\x9D\xEA\xB1\xB0 \xED\x99\x95\xEC\x9D\xB8\n"  // 메모: 증거 확인
                 "\xEB\x91\x90 \xEB\xB2\x88\xEC\xA7\xB8";                                               // 두 번째
  const fs::path file = s.home.root() / "report.pdf";
  write_file(file, s.pdf());
  const platform::ProcessOutput out = test_support::run_tool("/usr/bin/pdftotext", {"-layout", file.string(), "-"});
  ASSERT_EQ(out.exit_code, 0) << out.standard_error;
  const std::string& text = out.standard_output;
  for (const char* line : {"<U+BA54><U+BAA8>: <U+C99D><U+AC70> <U+D655><U+C778>", "<U+B450> <U+BC88><U+C9F8>",
                           "/cases/<U+8A3C><U+62E0>.nsf", "yes: \"<U+30CE><U+30FC><U+30C8>\" (.ntf semantics)",
                           "<U+1F600> Kim", "\"<U+BA54>\" is the character"}) {
    EXPECT_TRUE(contains(text, line)) << line;
  }
  EXPECT_FALSE(contains(text, "?")) << text;
}

// The Template row of both reports: yes with the master template's name when the database
// information names one, at any ODS; no for the flags word's template bit alone.
TEST(ReportModel, TemplateRowNamesTheMasterTemplate) {
  struct Case {
    std::uint32_t ods;
    std::uint16_t flags;
    std::optional<std::string> master_template;
    std::string value;
  };
  const Case cases[] = {
      {52, 0, "Std12Notebook", "yes: \"Std12Notebook\" (.ntf semantics)"},
      {20, 0, "Session Billing", "yes: \"Session Billing\" (.ntf semantics)"},
      {43, 0x0010, std::nullopt, "no"},
      {43, 0, "<b>&", "yes: \"<b>&\" (.ntf semantics)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Session s;
    nsf::FileHeader header;
    header.ods = nsf::Ods{c.ods};
    header.database_flags = c.flags;
    header.master_template = c.master_template;
    s.inputs.file_header = header;
    EXPECT_TRUE(contains(s.html(), "<tr><th>Template</th><td>" + escape_html(c.value) + "</td></tr>"));
    std::string pdf_string;  // as a PDF literal string holds it
    for (const char ch : c.value) pdf_string += ch == '(' || ch == ')' ? std::string("\\") + ch : std::string(1, ch);
    EXPECT_TRUE(drawn(s.pdf(), pdf_string)) << pdf_string;
  }
}

TEST(PdfReport, PagesBreakAboveTheBottomMargin) {
  Session s;
  // Many class counts and a long note push the report over several pages.
  for (std::uint16_t c = 0; c < 400; ++c) s.notes.push_back(note(static_cast<std::uint16_t>(0x2000 + c)));
  s.form.notes = std::string(200, '\n');
  const std::string pdf = s.pdf();
  const double limit = 18 * pdf::kPointsPerMm;
  double top = 0;
  for (const DrawnText& t : drawn_texts(pdf)) {
    EXPECT_GE(t.y, limit) << t.text;
    top = std::max(top, t.y);
  }
  EXPECT_NEAR(top, 277 * pdf::kPointsPerMm, 0.01);
  EXPECT_FALSE(contains(pdf, "/Count 1 "));
  // A heading and its rule: the rule lies 1.8 mm below the heading's baseline, never below 18 mm,
  // and a heading never starts within 14 mm of the margin.
  static const std::regex kRule(R"(0\.282 0\.624 0\.251 RG\n0\.4 w\n51\.024 ([0-9.]+) m\n544\.252 ([0-9.]+) l\nS)");
  std::size_t rules = 0;
  for (std::sregex_iterator it(pdf.begin(), pdf.end(), kRule), end; it != end; ++it) {
    ++rules;
    EXPECT_GE(std::stod((*it)[1]), (18 + 14 - 6 - 1.8) * pdf::kPointsPerMm - 0.01);
  }
  EXPECT_EQ(rules, 11u);
}

TEST(PdfReport, RowsWrapAtTheirWidths) {
  Session s;
  const std::string pdf = s.pdf();
  const std::string sha = shared::format_sha256_hex(shared::sha256(std::string_view(s.evidence)));
  const std::vector<DrawnText> texts = drawn_texts(pdf);
  std::vector<DrawnText> pieces;
  for (const DrawnText& t : texts) {
    if (t.text == sha.substr(0, 62) || t.text == sha.substr(62)) pieces.push_back(t);
  }
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].font, "F3");
  EXPECT_NEAR(pieces[0].x, 70 * pdf::kPointsPerMm, 0.01);
  EXPECT_NEAR(pieces[1].x, 70 * pdf::kPointsPerMm, 0.01);
  EXPECT_NEAR(pieces[0].y - pieces[1].y, 4.2 * pdf::kPointsPerMm, 0.01);
}

// A word of the PDF as an independent reader lays it out (pdftotext -bbox): its page and its box in
// points from the top of the page.
struct WordBox {
  std::string text;
  int page = 0;
  double left = 0, top = 0, right = 0, bottom = 0;
};
std::vector<WordBox> read_word_boxes(const fs::path& pdf) {
  const platform::ProcessOutput out = test_support::run_tool("/usr/bin/pdftotext", {"-bbox", pdf.string(), "-"});
  EXPECT_EQ(out.exit_code, 0) << out.standard_error;
  std::vector<WordBox> words;
  static const std::regex kWord(
      R"re(<page |<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  int page = 0;
  for (std::sregex_iterator it(out.standard_output.begin(), out.standard_output.end(), kWord), end; it != end; ++it) {
    if (!(*it)[1].matched) {
      ++page;
      continue;
    }
    words.push_back(
        {(*it)[5], page, std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
  }
  return words;
}

// The lines of the value column (from 70 mm) as an independent reader lays them out: the words of
// each page's baseline joined with blanks, top to bottom.
std::vector<std::string> value_column_lines(const std::vector<WordBox>& words) {
  std::map<std::pair<int, long>, std::vector<const WordBox*>> lines;
  for (const WordBox& word : words) {
    if (word.left >= 70 * pdf::kPointsPerMm - 1) lines[{word.page, std::lround(word.bottom * 2)}].push_back(&word);
  }
  std::vector<std::string> out;
  for (auto& [at, line] : lines) {
    std::sort(line.begin(), line.end(), [](const WordBox* a, const WordBox* b) { return a->left < b->left; });
    std::string text;
    for (const WordBox* word : line) text += (text.empty() ? "" : " ") + word->text;
    out.push_back(std::move(text));
  }
  return out;
}

// Labels longer than their column (a custody segment's 68-character name, a long artifact name, a
// long case source name) wrap within the column: as an independent reader lays the pages out, no
// word's box meets another's, and each label still reads whole down its lines. The case source's
// hash, cut across two lines, ends its second line: its last digits never read as a count.
TEST(PdfReport, LongLabelsWrapWithinTheirColumn) {
  Session s;
  const std::string sha = shared::format_sha256_hex(shared::sha256(std::string_view(s.evidence)));
  const fs::path custody = s.home.app_data() / "chain-of-custody";
  fs::create_directories(custody);
  write_file(custody / (sha + ".log"), "2026-01-01T00:00:00.000Z\tOPEN_FILE\tx\t\n");
  const std::string artifact_name = "custodian-hfinn-2024-0173-complete-mailbox-export-with-attachments.jsonl";
  const fs::path artifact = s.home.root() / artifact_name;
  write_file(artifact, "{}\n");
  s.artifacts = {{artifact, custody::ArtifactKind::NoteExport, true, sha}};
  search::Register with_source{1, "case", {}};
  search::Source source;
  source.sha256 = std::string(62, 'a') + "14";
  const std::string source_name = "Wilmington Trust Litigation Hold - Custodian Mailboxes 2019 to 2021 (complete).nsf";
  source.paths = {"/cases/" + source_name};
  source.notes = 12;
  source.first_seen_utc = "2026-01-01T00:00:00+00:00";
  source.coverage.enumerated = true;
  with_source.sources = {{source.sha256, source}};
  s.inputs.case_register = &with_source;
  const std::string pdf = s.pdf();
  const fs::path file = s.home.root() / "report.pdf";
  write_file(file, pdf);

  const std::vector<WordBox> words = read_word_boxes(file);
  ASSERT_GT(words.size(), 100u);
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (std::size_t j = i + 1; j < words.size(); ++j) {
      const WordBox& a = words[i];
      const WordBox& b = words[j];
      const bool overlap =
          a.page == b.page && a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      EXPECT_FALSE(overlap) << "\"" << a.text << "\" meets \"" << b.text << "\" on page " << a.page;
    }
  }
  // The labels as drawn at 18 mm, line after line: each long name reads whole across its lines
  // (a name without blanks is cut inside it, a name with blanks at a blank).
  const double label_x = 18 * pdf::kPointsPerMm;
  std::string cut_joined, blank_joined;
  for (const DrawnText& t : drawn_texts(pdf)) {
    if (std::abs(t.x - label_x) > 0.01) continue;
    cut_joined += t.text;
    blank_joined += t.text + " ";
  }
  EXPECT_TRUE(contains(cut_joined, sha + ".log"));
  EXPECT_TRUE(contains(cut_joined, artifact_name));
  // (Drawn strings escape parentheses: the name is read up to its first one.)
  EXPECT_TRUE(contains(blank_joined, source_name.substr(0, source_name.find('(')))) << blank_joined;
  EXPECT_FALSE(drawn(pdf, sha + ".log")) << "the segment's name fits no single line of the column";

  // Every hash cut across two lines of the value column: its last two digits alone on the second.
  const std::vector<std::string> values = value_column_lines(words);
  for (const std::string& hash : {source.sha256, sha}) {
    std::size_t cuts = 0;
    for (auto at = values.begin(); (at = std::find(at, values.end(), hash.substr(0, 62))) != values.end(); ++at) {
      ++cuts;
      ASSERT_LT(at + 1, values.end());
      EXPECT_EQ(at[1], hash.substr(62)) << "the end of a hash followed by other words";
    }
    EXPECT_GT(cuts, 0u) << hash;
  }
  const auto source_row = std::find(values.begin(), values.end(), "14");
  ASSERT_LT(source_row + 1, values.end());
  EXPECT_EQ(source_row[1], "- 12 notes - enumerated");
}

TEST(ReportSave, SidecarAndRefusals) {
  test_support::ScratchHome home;
  const fs::path report = home.root() / "r.html";
  ASSERT_TRUE(save_report_with_sidecar(report, "<p>one</p>", std::nullopt).ok());
  EXPECT_EQ(read_file(home.root() / "r.html.sha256"),
            shared::format_sha256_hex(shared::sha256(std::string_view("<p>one</p>"))) + "  r.html\n");

  // An earlier report survives a write that fails part-way: nothing is truncated in place.
  {
    test_support::FileSizeLimit limit(4096);
    auto failed = save_report_with_sidecar(report, std::string(8192, 'x'), std::nullopt);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().rfind("write report: ", 0), 0u) << failed.error();
  }
  EXPECT_EQ(read_file(report), "<p>one</p>");

  // The evidence is never a target, neither as the report nor as its sidecar.
  const fs::path evidence = home.root() / "mail.nsf";
  write_file(evidence, "evidence");
  auto refused = save_report_with_sidecar(home.root() / "." / "mail.nsf", "<p>x</p>", evidence);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "write report: the chosen file is the evidence file");
  const fs::path as_sidecar = home.root() / "mail";
  write_file(as_sidecar.string() + ".sha256", "");
  auto refused_sidecar = save_report_with_sidecar(as_sidecar, "<p>x</p>", fs::path(as_sidecar.string() + ".sha256"));
  EXPECT_FALSE(refused_sidecar.ok());
  EXPECT_FALSE(fs::exists(as_sidecar));
  EXPECT_EQ(read_file(evidence), "evidence");
}

TEST(ReportSave, NamesAndFormats) {
  EXPECT_EQ(default_report_name(fs::path("/cases/mail.nsf")), "mail-report.html");
  EXPECT_EQ(default_report_name(fs::path("/cases/archive.2019.nsf")), "archive.2019-report.html");
  EXPECT_EQ(default_report_name(fs::path("/cases/..")), "nsf-report.html");
  EXPECT_EQ(default_report_name(std::nullopt), "nsf-report.html");
  for (const auto& [name, pdf] : {std::pair{"Report.PDF", true}, {"r.pdf", true}, {"report.htm", false},
                                  {"report.txt", false}, {".pdf", false}, {"report", false}}) {
    EXPECT_EQ(is_pdf_report_name(name), pdf) << name;
  }
}

}  // namespace
}  // namespace exports
