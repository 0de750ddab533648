#pragma once
// Writing a file the support dialogs produce (the diagnostic extract, the header sample) where the
// examiner's save dialog points, without ever writing over a file that must stay untouched: the
// open evidence, or the file being sampled.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace support {

// Creates the destination, or truncates it, and writes `bytes`. Refused, with nothing created,
// truncated or written, when the destination is the same file (device and inode) as one of
// `untouchable`. Errors: "create destination: {}", "write destination: {}", or `refusal`.
base::Status<std::string> write_support_output(const std::filesystem::path& destination, std::string_view bytes,
                                               std::span<const std::filesystem::path> untouchable,
                                               std::string_view refusal);

}  // namespace support
