#include "platform/dropped_files.hpp"

#include <utility>

namespace platform {

void DropInbox::receive(int count, const char** paths) {
  for (int i = 0; i < count; ++i) {
    const char* path = paths != nullptr ? paths[i] : nullptr;
    if (path != nullptr && *path != '\0') {
      items_.push_back({std::filesystem::path(path)});
    } else {
      items_.push_back({std::nullopt});
    }
  }
}

std::vector<DroppedItem> DropInbox::take() { return std::exchange(items_, {}); }

}  // namespace platform
