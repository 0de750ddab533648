#pragma once
// One small document per feature of the scan, shared by the scan tests and the tests that rewrite
// the documents with other tools.

#include <string>
#include <vector>

#include "support/pdf_fixture.hpp"

namespace pdf_threat_test {

struct FeatureDocument {
  std::string name;
  std::string bytes;
};

std::vector<FeatureDocument> feature_documents();

// Catalog and one page around the caller's objects; returns the whole document.
std::string one_page_document(test_support::PdfFixture& pdf, const std::string& catalog_entries,
                              const std::string& page_entries);

// zlib-format deflate of the bytes.
std::string deflate(const std::string& bytes);

// Big-endian UTF-16 with its byte-order mark, for ASCII text.
std::string utf16be(const std::string& ascii);

}  // namespace pdf_threat_test
