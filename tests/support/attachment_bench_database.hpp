#pragma once
// The synthetic database of the attachment benchmarks: ODS 43, `documents` documents, each with a
// subject and one stored attachment of `attachment_bytes` bytes reached through a "$FILE" item.
// `digest`, when given, makes each object carry the stored SHA-1 digest text it returns.

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/nsf_image.hpp"

namespace test_support {

using ObjectDigest = std::function<std::optional<std::string>(const std::vector<std::uint8_t>&)>;

inline std::vector<std::uint8_t> build_attachment_bench_database(std::size_t documents, std::size_t attachment_bytes,
                                                                 const ObjectDigest& digest = {}) {
  std::vector<PlannedNote> notes;
  std::vector<PlannedObject> objects;
  notes.reserve(documents);
  objects.reserve(documents);
  for (std::size_t d = 0; d < documents; ++d) {
    const auto id = static_cast<std::uint32_t>(0x100 + 8 * d);
    std::vector<std::uint8_t> content(attachment_bytes);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 31 + d);
    std::optional<std::string> stored_digest = digest ? digest(content) : std::nullopt;
    objects.push_back({id + 4, std::move(content), std::move(stored_digest)});
    notes.push_back({id, 1, 0, 0, 0, 0, static_cast<std::uint8_t>(d),
                     {{1, 0x0004, text_value("Figures " + std::to_string(d)), std::nullopt},
                      {2, 0x0006,
                       file_object_value(id + 4, "figures-" + std::to_string(d) + ".bin",
                                         static_cast<std::uint32_t>(attachment_bytes), 0),
                       std::nullopt}}});
  }
  auto bytes = build_newer_content_database(43, notes, objects, {{"Body", 0, 1}, {"Subject", 5, 0}, {"$FILE", 0, 3}});
  std::fprintf(stderr, "synthetic database: %zu bytes, %zu documents\n", bytes.size(), documents);
  return bytes;
}

}  // namespace test_support
