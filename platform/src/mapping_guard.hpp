#pragma once
// The fault guard of evidence mappings. A page of a file mapping that lies wholly past the file's
// end faults with SIGBUS when touched: that happens when another process shrinks a mapped file.
// Inside a guarded mapping the fault is answered by replacing the pages from the faulting one to
// the end of the mapping with zero-filled pages and raising the mapping's changed flag; the
// faulting access then reads zeros. A fault at any other address keeps its previous handling
// (a crash, by default).

#include <atomic>
#include <cstddef>
#include <optional>

namespace platform::mapping_guard {

// Guards the mapping [begin, begin + length). The flag must outlive the guard. None when every
// guard slot is taken.
std::optional<std::size_t> guard(const void* begin, std::size_t length, std::atomic<bool>* changed);
// Ends the guard of a slot; called before the mapping is removed.
void release(std::size_t slot);

}  // namespace platform::mapping_guard
