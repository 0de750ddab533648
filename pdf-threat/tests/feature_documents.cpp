#include "feature_documents.hpp"

#include <zlib.h>

#include <stdexcept>

namespace pdf_threat_test {

using test_support::pdf_literal;
using test_support::pdf_ref;
using test_support::PdfFixture;

std::string one_page_document(PdfFixture& pdf, const std::string& catalog_entries, const std::string& page_entries) {
  const int page = pdf.reserve();
  const int pages = pdf.add("<< /Type /Pages /Kids [" + pdf_ref(page) + "] /Count 1 >>");
  pdf.set(page, "<< /Type /Page /Parent " + pdf_ref(pages) + " /MediaBox [0 0 612 792] " + page_entries + " >>");
  const int catalog = pdf.add("<< /Type /Catalog /Pages " + pdf_ref(pages) + " " + catalog_entries + " >>");
  return pdf.build("/Root " + pdf_ref(catalog));
}

std::string deflate(const std::string& bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                static_cast<uLong>(bytes.size()), 9) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

std::string utf16be(const std::string& ascii) {
  std::string out = "\xFE\xFF";
  for (const char c : ascii) {
    out.push_back('\0');
    out.push_back(c);
  }
  return out;
}

namespace {

std::string uri(const std::string& address) { return "<< /S /URI /URI " + pdf_literal(address) + " >>"; }

std::string with_annotation(const std::string& annotation_entries) {
  PdfFixture pdf;
  const int annot = pdf.add("<< /Type /Annot /Subtype /Link /Rect [10 20 30.5 40] " + annotation_entries + " >>");
  return one_page_document(pdf, "", "/Annots [" + pdf_ref(annot) + "]");
}

std::string open_action(const std::string& action) {
  PdfFixture pdf;
  return one_page_document(pdf, "/OpenAction " + action, "");
}

}  // namespace

std::vector<FeatureDocument> feature_documents() {
  std::vector<FeatureDocument> docs;
  docs.push_back({"open_action_uri", open_action(uri("http://203.0.113.9/login"))});
  {
    PdfFixture pdf;
    docs.push_back({"page_aa", one_page_document(pdf, "", "/AA << /O " + uri("https://example.com/docs") + " >>")});
  }
  docs.push_back({"annotation_rect", with_annotation("/A " + uri("https://bit.ly/3abc"))});
  docs.push_back({"launch", open_action("<< /S /Launch /F (calc.exe) >>")});
  docs.push_back({"gotor", with_annotation("/A << /S /GoToR /F << /Type /Filespec /F (other.pdf) /UF (other.pdf) >> "
                                           "/D [0 /Fit] >>")});
  {
    PdfFixture pdf;
    docs.push_back({"import_data", one_page_document(pdf, "", "/AA << /C << /S /ImportData /F (values.fdf) >> >>")});
  }
  docs.push_back({"submit_form", with_annotation("/A << /S /SubmitForm /F << /FS /URL /F "
                                                 "(http://paypal.account-check.xyz/signin) >> >>")});
  {
    PdfFixture pdf;
    const int script = pdf.add("<< /S /JavaScript /JS (app.alert\\('Form ready'\\);) >>");
    const int tree = pdf.add("<< /Names [(init) " + pdf_ref(script) + "] >>");
    docs.push_back({"javascript_string", one_page_document(pdf, "/Names << /JavaScript " + pdf_ref(tree) + " >>", "")});
  }
  {
    PdfFixture pdf;
    const int code = pdf.add_stream("/Filter /FlateDecode", deflate("this.print({bUI: false, bSilent: true});"));
    docs.push_back({"javascript_stream",
                    one_page_document(pdf, "/OpenAction << /S /JavaScript /JS " + pdf_ref(code) + " >>", "")});
  }
  docs.push_back({"utf16_script", open_action("<< /S /JavaScript /JS " +
                                              test_support::pdf_hex(utf16be("app.launchURL('https://example.org');")) +
                                              " >>")});
  {
    PdfFixture pdf;
    const int xfa = pdf.add_stream("", "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"></xdp:xdp>");
    docs.push_back({"xfa", one_page_document(pdf, "/AcroForm << /Fields [] /XFA " + pdf_ref(xfa) + " >>", "")});
  }
  {
    PdfFixture pdf;
    const int data = pdf.add_stream("/Type /EmbeddedFile", "MZ this is not really a program");
    const int filespec = pdf.add("<< /Type /Filespec /F (invoice.pdf.exe) /UF (invoice.pdf.exe) /EF << /F " +
                             pdf_ref(data) + " >> >>");
    docs.push_back({"embedded_executable",
                    one_page_document(pdf, "/Names << /EmbeddedFiles << /Names [(payload) " + pdf_ref(filespec) + "] >> >>",
                                      "")});
  }
  docs.push_back({"next_array", open_action("<< /S /JavaScript /JS (var x = 1;) /Next [" + uri("https://a.example/") +
                                            " " + uri("https://b.example/") + "] >>")});
  {
    PdfFixture pdf;
    const int first = pdf.reserve();
    const int second = pdf.add("<< /S /URI /URI (https://second.example/) /Next " + pdf_ref(first) + " >>");
    pdf.set(first, "<< /S /URI /URI (https://first.example/) /Next " + pdf_ref(second) + " >>");
    docs.push_back({"cyclic_next", one_page_document(pdf, "/OpenAction " + pdf_ref(first), "")});
  }
  {
    // A page tree node and a name tree node that each list themselves among their kids.
    PdfFixture pdf;
    const int page = pdf.reserve();
    const int pages = pdf.reserve();
    pdf.set(pages, "<< /Type /Pages /Kids [" + pdf_ref(page) + " " + pdf_ref(pages) + "] /Count 1 >>");
    pdf.set(page, "<< /Type /Page /Parent " + pdf_ref(pages) + " /MediaBox [0 0 612 792] /AA << /O " +
                      uri("https://page.example/") + " >> >>");
    const int tree = pdf.reserve();
    pdf.set(tree, "<< /Names [(loop) << /S /JavaScript /JS (event.value = 1;) >>] /Kids [" + pdf_ref(tree) + "] >>");
    const int catalog =
        pdf.add("<< /Type /Catalog /Pages " + pdf_ref(pages) + " /Names << /JavaScript " + pdf_ref(tree) + " >> >>");
    docs.push_back({"cyclic_kids", pdf.build("/Root " + pdf_ref(catalog))});
  }
  return docs;
}

}  // namespace pdf_threat_test
