#pragma once
// The export tests' synthetic mail database written as a file in a private folder and opened as the
// window opens it, with the export driver run against a recording custody sink and a fixed clock.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/open_evidence.hpp"
#include "app/rail_actions.hpp"
#include "exports/docs.hpp"
#include "support/export_fixture.hpp"
#include "support/run_tool.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"

namespace export_tests {

namespace fs = std::filesystem;

// The plain-text body of a saved message as Python's email reads it.
inline platform::ProcessOutput read_plain_body(const fs::path& eml) {
  return test_support::run_tool("/usr/bin/python3",
                                {"-c",
                                 "import email, email.policy, sys\n"
                                 "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)\n"
                                 "sys.stdout.write(m.get_body(preferencelist=('plain',)).get_content())\n",
                                 eml.string()});
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The fixture written as a file in a private folder and opened through the window's open.
class ExportSession {
 public:
  explicit ExportSession(const test_support::ExportFixtureOptions& options = {}, std::string file_name = "fixture.nsf")
      : app_(app::App::create_state(dialogs_)) {
    evidence_ = home_.root() / file_name;
    const std::vector<std::uint8_t> bytes = test_support::build_export_fixture(options);
    std::ofstream(evidence_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
    app::open_evidence_file(app_, evidence_);
  }

  app::App& app() { return app_; }
  test_support::ScriptedFileDialogs& dialogs() { return dialogs_; }
  const fs::path& evidence() const { return evidence_; }
  fs::path out(const std::string& name) const { return home_.root() / name; }

  // Runs the driver with the recording custody sink and a clock at 2024-03-05T14:07:09.1234567Z,
  // asking the scripted dialogs or the ones given.
  exports::ExportRun run(const exports::ExportRequest& request) { return run(request, dialogs_); }
  exports::ExportRun run(const exports::ExportRequest& request, platform::FileDialogs& dialogs) {
    using namespace std::chrono;
    exports::ExportEnvironment environment{
        dialogs,
        [this](std::string_view action, std::string_view target, std::string_view detail) {
          recorded.push_back(std::string(action) + "|" + std::string(target) + "|" + std::string(detail));
        },
        [] { return system_clock::time_point(seconds(1709647629) + nanoseconds(123456700)); }};
    return exports::export_documents(request, environment);
  }
  exports::ExportRun run() { return run(app::make_export_request(app_)); }

  std::vector<std::string> recorded;

 private:
  test_support::ScratchHome home_;
  test_support::ScriptedFileDialogs dialogs_;
  app::App app_;
  fs::path evidence_;
};

inline const nsf::NoteHeader& note_with_id(const app::App& app, std::uint32_t id) {
  for (const nsf::NoteHeader& note : *app.note_list) {
    if (note.note_id == id) return note;
  }
  throw std::runtime_error("note not in fixture");
}

}  // namespace export_tests
