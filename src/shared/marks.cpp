#include "shared/marks.hpp"

#include <chrono>

#include "shared/file_io.hpp"
#include "shared/format.hpp"
#include "shared/json_file.hpp"
#include "shared/settings.hpp"
#include "shared/text.hpp"
#include "shared/utc_time.hpp"

namespace shared {
namespace {

constexpr std::size_t max_marks_file_bytes = std::size_t{256} << 20;
constexpr const char* member_names[] = {"source_sha256", "source_path", "marked_unids", "updated_utc"};

}  // namespace

std::optional<std::filesystem::path> make_marks_path(std::string_view evidence_sha256) {
  if (!is_sha256_hex(evidence_sha256)) return std::nullopt;
  return resolve_app_data_dir() / "nsf-marks" / (std::string(evidence_sha256) + ".json");
}

void save_marks(MarksState& state) {
  if (!state.evidence_sha256 || !state.source_path) return;
  const auto path = make_marks_path(*state.evidence_sha256);
  if (!path) {
    state.status = "evidence hash is not a valid key";
    return;
  }
  Json file;
  file["source_sha256"] = *state.evidence_sha256;
  file["source_path"] = *state.source_path;
  file["marked_unids"] = Json::array();
  for (const std::string& unid : state.marked_unids) file["marked_unids"].push_back(unid);
  file["updated_utc"] = format_rfc3339_utc(std::chrono::system_clock::now());

  const auto written = replace_file_atomically(*path, dump_json_pretty(file));
  if (written.ok()) {
    state.status.reset();
    return;
  }
  const ReplaceError& err = written.error();
  switch (err.step) {
    case ReplaceError::Step::CreateFolder:
      state.status = "create " + path_to_utf8(err.where) + ": " + err.message;
      break;
    case ReplaceError::Step::WriteTemporary:
      state.status = "write marks: " + err.message;
      break;
    case ReplaceError::Step::Rename:
      state.status = "save marks: " + err.message;
      break;
  }
}

base::Result<std::set<std::string>> parse_marks_file(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed.ok()) return base::fail(parsed.error());
  const Json& json = *parsed;
  Json members[4];
  if (json.is_object()) {
    for (int i = 0; i < 4; ++i) {
      if (!json.contains(member_names[i])) return base::fail(std::string("missing member ") + member_names[i]);
      members[i] = json[member_names[i]];
    }
  } else if (json.is_array() && json.size() == 4) {
    for (std::size_t i = 0; i < 4; ++i) members[i] = json[i];
  } else {
    return base::fail("not a marks file");
  }
  if (!members[0].is_string() || !members[1].is_string() || !members[3].is_string() || !members[2].is_array()) {
    return base::fail("marks file members have the wrong type");
  }
  std::set<std::string> unids;
  for (const Json& unid : members[2]) {
    if (!unid.is_string()) return base::fail("marked_unids holds a value that is not a string");
    unids.insert(unid.get<std::string>());
  }
  return unids;
}

void load_marks(MarksState& state) {
  if (!state.evidence_sha256) return;
  const auto path = make_marks_path(*state.evidence_sha256);
  if (!path) return;
  const auto text = read_whole_file(*path, max_marks_file_bytes);
  if (!text.ok()) return;
  auto unids = parse_marks_file(*text);
  if (!unids.ok()) return;
  state.marked_unids.merge(*unids);
}

}  // namespace shared
