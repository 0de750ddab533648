// The scan against other tools: documents rewritten by the qpdf tool (QDF, object streams,
// encryption, a damaged cross-reference table) give the same findings, and poppler's tools see the
// same scripts and embedded file names.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "feature_documents.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "scan_helpers.hpp"
#include "support/run_tool.hpp"

namespace pdf_threat_test {
namespace {

namespace fs = std::filesystem;
using test_support::pdf_hex;
using test_support::pdf_ref;
using test_support::PdfFixture;

class ScratchFolder {
 public:
  ScratchFolder() {
    auto made = platform::create_private_temp_dir("pdf-threat-interop-");
    if (!made.ok()) throw std::runtime_error(made.error());
    path_ = *made;
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  fs::path write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
    return path_ / name;
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(fs::file_size(path), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

using test_support::run_tool;

// qpdf exits 0 on success and 3 on success with warnings.
bool qpdf_rewrote(const platform::ProcessOutput& output) { return output.exit_code == 0 || output.exit_code == 3; }

// Points startxref at nothing, so the reader has to rebuild the cross-reference table.
std::string with_damaged_xref(std::string document) {
  const std::size_t keyword = document.rfind("startxref\n");
  const std::size_t start = keyword + 10;
  const std::size_t end = document.find('\n', start);
  document.replace(start, end - start, "12");
  return document;
}

TEST(QpdfRewrites, EveryVariantGivesTheSameFindings) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> variants = {
      {"qdf", {"--qdf"}},
      {"objstm", {"--object-streams=generate"}},
      {"rc4-40", {"--allow-weak-crypto", "--encrypt", "", "owner", "40", "--"}},
      {"rc4-128", {"--allow-weak-crypto", "--encrypt", "", "owner", "128", "--"}},
      {"aes-256", {"--encrypt", "", "owner", "256", "--"}},
  };
  ScratchFolder folder;
  for (const FeatureDocument& doc : feature_documents()) {
    SCOPED_TRACE(doc.name);
    const auto original = scan_ok(doc.bytes);
    ASSERT_FALSE(original.empty());
    EXPECT_EQ(scan_ok(with_damaged_xref(doc.bytes)), original) << "damaged xref";
    const fs::path input = folder.write(doc.name + ".pdf", doc.bytes);
    for (const auto& [variant, options] : variants) {
      SCOPED_TRACE(variant);
      const fs::path output = folder / (doc.name + "." + variant + ".pdf");
      std::vector<std::string> arguments = options;
      arguments.push_back(input.string());
      arguments.push_back(output.string());
      const auto run = run_tool("/usr/bin/qpdf", arguments);
      if (doc.name == "cyclic_kids" && !qpdf_rewrote(run)) {
        // The tool itself refuses to write a page tree that loops; nothing to compare.
        EXPECT_THAT(run.standard_error, ::testing::HasSubstr("Loop detected"));
        continue;
      }
      ASSERT_TRUE(qpdf_rewrote(run)) << run.standard_error;
      EXPECT_EQ(scan_ok(read_file(output)), original);
    }
  }
}

TEST(QpdfRewrites, UserPasswordIsRefusedWithTheDecryptionMessage) {
  ScratchFolder folder;
  const fs::path input = folder.write("plain.pdf", feature_documents().front().bytes);
  const fs::path output = folder / "locked.pdf";
  for (const char* bits : {"40", "128", "256"}) {
    SCOPED_TRACE(bits);
    ASSERT_TRUE(qpdf_rewrote(run_tool("/usr/bin/qpdf", {"--allow-weak-crypto", "--encrypt", "secret", "owner", bits,
                                                        "--", input.string(), output.string()})));
    const auto result = scan(read_file(output));
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error().display(),
                ::testing::StartsWith("parse PDF: decrypt PDF: empty user password failed; the document is password "
                                      "protected and could not be examined: "));
  }
}

// pdfinfo -js prints each script under a heading line and ends it with a blank line.
std::vector<std::string> pdfinfo_scripts(const std::string& output) {
  std::vector<std::string> scripts;
  bool in_script = false;
  std::string script;
  for (const std::string& line : split_lines(output)) {
    if (!in_script) {
      in_script = !line.empty() && line.back() == ':';
      script.clear();
    } else if (line.empty()) {
      scripts.push_back(script);
      in_script = false;
    } else {
      script += (script.empty() ? "" : "\n") + line;
    }
  }
  return scripts;
}

TEST(PopplerCrossCheck, PdfinfoShowsTheSameScripts) {
  PdfFixture pdf;
  const int from_string = pdf.add("<< /S /JavaScript /JS (app.alert\\('from string'\\);) >>");
  const int code = pdf.add_stream("/Filter /FlateDecode", deflate("this.print({bUI: false});"));
  const int from_stream = pdf.add("<< /S /JavaScript /JS " + pdf_ref(code) + " >>");
  const int utf16 =
      pdf.add("<< /S /JavaScript /JS " + pdf_hex(utf16be("app.launchURL('https://example.org');")) + " >>");
  const int tree = pdf.add("<< /Names [(a) " + pdf_ref(from_string) + " (b) " + pdf_ref(from_stream) + " (c) " +
                           pdf_ref(utf16) + "] >>");
  const int widget = pdf.add(
      "<< /Type /Annot /Subtype /Widget /FT /Btn /T (f) /Rect [0 0 10 10] /AA << /U << /S /JavaScript /JS "
      "(getField\\('f'\\);) >> >> >>");
  const std::string doc = one_page_document(
      pdf,
      "/Names << /JavaScript " + pdf_ref(tree) + " >> /AA << /WC << /S /JavaScript /JS (app.alert\\('closing'\\);) "
      ">> >> /AcroForm << /Fields [" + pdf_ref(widget) + "] >>",
      "/Annots [" + pdf_ref(widget) + "] /AA << /O << /S /JavaScript /JS (var opened = 1;) >> >>");

  std::vector<std::string> ours;
  for (const auto& finding : scan_ok(doc)) {
    if (finding.kind == "JavaScript") ours.push_back(finding.target);
  }
  ScratchFolder folder;
  const auto run = run_tool("/usr/bin/pdfinfo", {"-js", folder.write("scripts.pdf", doc).string()});
  ASSERT_EQ(run.exit_code, 0) << run.standard_error;
  std::vector<std::string> theirs = pdfinfo_scripts(run.standard_output);
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(ours.size(), 6u);
  EXPECT_EQ(ours, theirs);
}

TEST(PopplerCrossCheck, PdfdetachListsTheSameEmbeddedNames) {
  PdfFixture pdf;
  std::string names;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"payload", "/F (invoice.pdf.exe) /UF (invoice.pdf.exe)"},
      {"notes", "/F (notes.txt)"},
      {"script", "/UF (run.ps1)"},
  };
  for (const auto& [tree_name, entries] : files) {
    const int data = pdf.add_stream("/Type /EmbeddedFile", "content of " + tree_name);
    const int filespec = pdf.add("<< /Type /Filespec " + entries + " /EF << /F " + pdf_ref(data) + " >> >>");
    names += "(" + tree_name + ") " + pdf_ref(filespec) + " ";
  }
  const int leaf = pdf.add("<< /Names [" + names + "] /Limits [(notes) (script)] >>");
  const std::string doc =
      one_page_document(pdf, "/Names << /EmbeddedFiles << /Kids [" + pdf_ref(leaf) + "] >> >>", "");

  std::vector<std::string> ours;
  for (const auto& finding : scan_ok(doc)) ours.push_back(finding.target);
  ScratchFolder folder;
  const auto run = run_tool("/usr/bin/pdfdetach", {"-list", folder.write("files.pdf", doc).string()});
  ASSERT_EQ(run.exit_code, 0) << run.standard_error;
  std::vector<std::string> theirs;
  for (const std::string& line : split_lines(run.standard_output)) {
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos && colon > 0 && std::isdigit(static_cast<unsigned char>(line[0]))) {
      theirs.push_back(line.substr(colon + 2));
    }
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(ours.size(), 3u);
  EXPECT_EQ(ours, theirs);
}

}  // namespace
}  // namespace pdf_threat_test
