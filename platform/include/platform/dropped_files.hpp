#pragma once
// Files dropped onto the window. The window system reports them between frames; the inbox keeps
// them, in the order given, until the next frame takes them.

#include <filesystem>
#include <optional>
#include <vector>

namespace platform {

// One dropped item: a file-system path, or none for an item that carries content only.
struct DroppedItem {
  std::optional<std::filesystem::path> path;
};

class DropInbox {
 public:
  // The window system's list of dropped items (UTF-8 paths; a null or empty entry has no path).
  void receive(int count, const char** paths);

  // Everything received since the last call, in order; the inbox is left empty.
  std::vector<DroppedItem> take();

 private:
  std::vector<DroppedItem> items_;
};

}  // namespace platform
