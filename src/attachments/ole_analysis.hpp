#pragma once
// Static check of an OLE compound document by the names of its storages and streams: a VBA macro
// project, an embedded OLE object, an encrypted package. No stream is read.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "shared/findings.hpp"

namespace attachments {

inline constexpr std::size_t kOleEntryCap = 2'000;

std::vector<shared::Finding> analyze_ole_document(std::span<const std::uint8_t> bytes);

}  // namespace attachments
