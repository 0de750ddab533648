#pragma once
// The limit benchmarks compare a reader against: one sequential read of a whole file.

#include <cstddef>
#include <filesystem>

namespace test_support {

// Reads the whole file in 4 MiB pieces; returns the bytes read (aborts when it cannot be opened).
std::size_t plain_read(const std::filesystem::path& path);

}  // namespace test_support
