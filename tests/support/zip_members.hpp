#pragma once
// A ZIP archive of named text members written by our own ZIP writer, for fixtures that need an
// attachment that is an archive. Users link shared_zip.

#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "shared/zip/writer.hpp"

namespace test_support {

inline std::string zip_members(const std::vector<std::pair<std::string, std::string>>& members) {
  std::ostringstream out;
  shared::zip::StreamSink sink(out);
  shared::zip::Writer writer(sink, shared::zip::DosDateTime{});
  for (const auto& [name, content] : members) {
    (void)writer.add_member(name, std::as_bytes(std::span(content.data(), content.size())));
  }
  (void)writer.finish();
  return out.str();
}

}  // namespace test_support
