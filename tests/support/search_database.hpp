#pragma once
// Small databases for search tests, fuzz seeds and benchmarks: documents and design notes with
// text fields, a rich-text body and file attachments, written as an ODS 43 image.
//
// Item-name ids: 0 "Body", 1 "Subject", 2 "$FILE", 3 "From"; any other id has no name.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct SearchNote {
  std::uint16_t note_class = 1;
  std::vector<std::pair<std::uint16_t, std::string>> fields;  // item-name id, text value
  std::string body;                                            // paragraphs split at line feeds; empty: none
  std::vector<std::pair<std::string, std::string>> attachments;  // file name, bytes (stored)
};

// Note ids are 0x100 + 64 x position; attachment objects follow their note's id.
std::vector<std::uint8_t> build_search_database(const std::vector<SearchNote>& notes);

}  // namespace test_support
