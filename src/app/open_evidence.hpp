#pragma once
// Making a file the current evidence.

#include <filesystem>

#include "app/app.hpp"

namespace app {

// Opens `path` as the evidence: every per-file field returns to its initial value and the views of
// the per-file tools close. The reading, identification and enumeration of the file follow the
// reset once the database reader is part of the program.
void open_evidence_file(App& app, const std::filesystem::path& path);

}  // namespace app
