#pragma once
// Looking at lists of findings in tests: their titles in order, and the first with a given title.

#include <string>
#include <string_view>
#include <vector>

#include "shared/findings.hpp"

namespace attachments::testing {

inline std::vector<std::string> titles_of(const std::vector<shared::Finding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.title);
  return out;
}

// The first finding with the title, or null. Points into `findings`, which must outlive it.
inline const shared::Finding* find_titled(const std::vector<shared::Finding>& findings, std::string_view title) {
  for (const auto& f : findings) {
    if (f.title == title) return &f;
  }
  return nullptr;
}

}  // namespace attachments::testing
