#include "support/search_database.hpp"

#include <optional>

#include "support/nsf_image.hpp"

namespace test_support {

std::vector<std::uint8_t> build_search_database(const std::vector<SearchNote>& notes) {
  std::vector<PlannedNote> records;
  std::vector<PlannedObject> objects;
  records.reserve(notes.size());
  for (std::size_t n = 0; n < notes.size(); ++n) {
    const SearchNote& note = notes[n];
    const auto id = static_cast<std::uint32_t>(0x100 + 64 * n);
    PlannedNote planned{id, note.note_class, 0, 0, 0, 0, static_cast<std::uint8_t>(n), {}};
    for (const auto& [name_id, text] : note.fields) planned.items.push_back({name_id, 0x0004, text_value(text), std::nullopt});
    if (!note.body.empty()) {
      std::vector<std::uint8_t> body;
      std::size_t start = 0;
      while (start <= note.body.size()) {
        const std::size_t end = std::min(note.body.find('\n', start), note.body.size());
        for (const auto& record : {cd_paragraph(), cd_text(note.body.substr(start, end - start))}) {
          body.insert(body.end(), record.begin(), record.end());
        }
        start = end + 1;
      }
      planned.items.push_back({0, 0x0008, std::move(body), std::nullopt});
    }
    for (std::size_t a = 0; a < note.attachments.size() && a < 15; ++a) {
      const auto& [name, bytes] = note.attachments[a];
      const auto object_id = static_cast<std::uint32_t>(id + 4 * (a + 1));
      objects.push_back({object_id, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::nullopt});
      planned.items.push_back(
          {2, 0x0006, file_object_value(object_id, name, static_cast<std::uint32_t>(bytes.size()), 0), std::nullopt});
    }
    records.push_back(std::move(planned));
  }
  return build_newer_content_database(43, records, objects,
                                      {{"Body", 0, 1}, {"Subject", 5, 0}, {"$FILE", 0, 3}, {"From", 5, 0}});
}

}  // namespace test_support
