// The rules, tags and metadata we report for each target equal what the yara program of the same
// library version prints with -g -m -e for the same rule files and targets.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "attachments/yara_panel.hpp"
#include "nsf/database.hpp"
#include "nsf/note.hpp"
#include "support/attachment_fixture.hpp"
#include "platform/process.hpp"
#include "support/temp_env.hpp"

namespace attachments {
namespace {

namespace fs = std::filesystem;

const fs::path kYara = "/usr/bin/yara";

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One matched rule reduced to comparable parts: metadata strings as their raw bytes.
struct Reported {
  std::string name;  // namespace:rule
  std::vector<std::string> tags;
  std::vector<std::pair<std::string, std::string>> metadata;
  bool operator==(const Reported&) const = default;
  bool operator<(const Reported& o) const { return name < o.name; }
};

std::ostream& operator<<(std::ostream& os, const Reported& r) {
  os << r.name << " [";
  for (const auto& t : r.tags) os << t << ",";
  os << "] [";
  for (const auto& [k, v] : r.metadata) os << k << "=" << v << ",";
  return os << "]";
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// Undoes C-style escapes (\n, \", \ooo, \xHH) as the yara program writes them, and our own
// \u{..} escapes, giving the raw bytes of the value.
std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    switch (c) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'v': out += '\v'; break;
      case 'x':
        out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        i += 2;
        break;
      case 'u': {
        const std::size_t close = text.find('}', i);
        const int code = std::stoi(std::string(text.substr(i + 2, close - i - 2)), nullptr, 16);
        if (code < 0x80) {
          out += static_cast<char>(code);
        } else {
          out += static_cast<char>(0xC0 | (code >> 6));
          out += static_cast<char>(0x80 | (code & 0x3F));
        }
        i = close;
        break;
      }
      default:
        if (is_octal(c)) {
          int value = 0;
          std::size_t n = 0;
          while (n < 3 && i + n < text.size() && is_octal(text[i + n])) value = value * 8 + (text[i + n++] - '0');
          out += static_cast<char>(value);
          i += n - 1;
        } else {
          out += c;  // \\ \" \'
        }
    }
  }
  return out;
}

Reported from_match(const YaraMatch& m) {
  Reported r{m.namespace_ + ":" + m.rule, m.tags, {}};
  for (const auto& [key, value] : m.metadata) {
    const std::size_t open = value.find('(');
    const std::string kind = value.substr(0, open);
    std::string inner = value.substr(open + 1, value.size() - open - 2);
    if (kind == "String" || kind == "Bytes") inner = "\"" + unescape(inner.substr(1, inner.size() - 2)) + "\"";
    r.metadata.emplace_back(key, inner);
  }
  return r;
}

// Parses one line "ns:rule [t1,t2] [k=v,k =v] target" of the yara program.
Reported from_cli_line(const std::string& line) {
  Reported r;
  std::size_t pos = line.find(' ');
  r.name = line.substr(0, pos);
  const std::size_t tags_end = line.find(']', pos);
  const std::string tags = line.substr(pos + 2, tags_end - pos - 2);
  for (std::size_t start = 0; start < tags.size();) {
    const std::size_t comma = std::min(tags.find(',', start), tags.size());
    r.tags.push_back(tags.substr(start, comma - start));
    start = comma + 1;
  }
  pos = tags_end + 3;  // past "] ["
  while (pos < line.size() && line[pos] != ']') {
    const std::size_t eq = line.find('=', pos);
    std::string key = line.substr(pos, eq - pos);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    std::size_t end = eq + 1;
    if (line[end] == '"') {
      for (++end; line[end] != '"'; ++end) {
        if (line[end] == '\\') ++end;
      }
      ++end;
    } else {
      while (line[end] != ',' && line[end] != ']') ++end;
    }
    std::string value = line.substr(eq + 1, end - eq - 1);
    if (value.front() == '"') value = "\"" + unescape(value.substr(1, value.size() - 2)) + "\"";
    r.metadata.emplace_back(key, value);
    pos = line[end] == ',' ? end + 1 : end;
  }
  return r;
}

std::vector<Reported> run_cli(const std::vector<fs::path>& rule_files, const fs::path& target) {
  platform::ProcessRequest request;
  request.program = kYara;
  request.arguments = {"-g", "-m", "-e"};
  for (const auto& f : rule_files) request.arguments.push_back(f.string());
  request.arguments.push_back(target.string());
  auto out = platform::run_process(request);
  EXPECT_TRUE(out.ok());
  EXPECT_EQ(out->exit_code, 0) << out->standard_error;
  std::vector<Reported> reported;
  std::size_t start = 0;
  const std::string& text = out->standard_output;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    reported.push_back(from_cli_line(text.substr(start, nl - start)));
    start = nl + 1;
  }
  std::sort(reported.begin(), reported.end());
  return reported;
}

TEST(YaraCli, FolderRulesMatchWhatTheYaraProgramReports) {
  if (!fs::exists(kYara)) GTEST_SKIP() << "the yara program is not installed";
  test_support::ScratchHome home;
  const fs::path rules = home.root() / "rules";
  fs::create_directories(rules);
  write_bytes(rules / "b-web.yar", R"(
rule Script_Tag : html web { meta: author = "examiner \"one\"" score = 70 strings: $s = "<script" nocase condition: uint8(0) == 0x3C and #s > 0 }
rule EvalCall : js { meta: note = "eval\tcall" weight = -3 live = true strings: $e = "eval(" condition: $e }
private rule HasMz { condition: uint16(0) == 0x5A4D }
)");
  write_bytes(rules / "A-pe.yara", R"(
rule HasMz_local { condition: uint16(0) == 0x5A4D }
rule PeFile : pe { meta: kind = "pe" odd = "caf\xc3\xa9 \xff\x01 ]," condition: HasMz_local }
rule Anything { condition: filesize >= 0 }
rule Zero { condition: filesize == 0 }
)");
  write_bytes(rules / "c-hex.yar", R"(
rule Hex : bin { strings: $h = { DE AD BE EF } condition: $h }
rule Wide { strings: $w = "secret" wide ascii condition: $w }
)");
  auto set = load_yara_rules(rules);
  ASSERT_TRUE(set.ok()) << set.error();
  EXPECT_EQ(set->file_count, 3u);

  const std::vector<std::pair<std::string, std::string>> targets = {
      {"page.html", "<html><SCRIPT>eval(x)</script>"},
      {"tool.exe", std::string("MZ\x90\x00", 4) + "\xDE\xAD\xBE\xEF"},
      {"wide.bin", std::string("s\0e\0c\0r\0e\0t\0", 12)},
      {"empty.bin", ""},
      {"nothing.txt", "plain words"},
  };
  const std::vector<fs::path> rule_files = {rules / "A-pe.yara", rules / "b-web.yar", rules / "c-hex.yar"};
  for (const auto& [name, bytes] : targets) {
    SCOPED_TRACE(name);
    const fs::path target = home.root() / name;
    write_bytes(target, bytes);
    auto ours = scan_with_yara_rules(*set, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(ours.ok()) << ours.error();
    std::vector<Reported> mine;
    for (const auto& m : *ours) mine.push_back(from_match(m));
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
    EXPECT_EQ(mine, run_cli(rule_files, target));
  }
}

// SCAN ALL over the fixture database's attachments: each scanned attachment gets what the yara
// program reports for the same bytes saved to a file; the name-only row is not scanned.
TEST(YaraCli, ScanAllOfSavedAttachmentsMatchesTheYaraProgram) {
  if (!fs::exists(kYara)) GTEST_SKIP() << "the yara program is not installed";
  test_support::ScratchHome home;
  const fs::path rules = home.root() / "rules";
  const fs::path saved = home.root() / "saved";
  fs::create_directories(rules);
  fs::create_directories(saved);
  write_bytes(rules / "fixture.yar", R"(
rule Png : picture image { meta: source = "fixture" weight = 3 condition: uint32be(0) == 0x89504E47 }
rule Zip_in_disguise : archive { meta: note = "zip bytes" strings: $pk = "PK" condition: $pk at 0 }
rule Figures { strings: $f = "figures" condition: $f }
rule Anything { condition: filesize > 0 }
)");
  auto set = load_yara_rules(rules);
  ASSERT_TRUE(set.ok()) << set.error();

  const std::vector<std::uint8_t> bytes = test_support::build_attachment_fixture();
  auto db = nsf::open_database(bytes);
  ASSERT_TRUE(db.ok());
  std::vector<nsf::NoteHeader> notes = nsf::enumerate_notes(*db)->notes;
  std::sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.note_id < b.note_id; });
  auto [job, ends] = shared::make_worker_job<AttachmentScanEvent>();
  run_attachment_inventory_worker({std::move(ends), platform::make_file_bytes(bytes),
                                   std::make_shared<const std::vector<nsf::NoteHeader>>(notes)});
  const std::vector<StoredAttachment> rows = std::get<AttachmentScanFinished>(*job.receiver().try_receive()).rows;
  std::vector<std::size_t> all(rows.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  ASSERT_FALSE(save_all_listed(bytes, notes, rows, all, saved, {}).is_error);

  // A record inside the file and one reaching past its end.
  const std::vector<EvidenceSpan> records = {{0, 0x77, 64}, {bytes.size() - 10, 0x78, 11}};
  const YaraScanOutcome outcome = run_yara_scan_all(
      rows, records, {}, bytes, [&](const StoredAttachment& row) { return read_attachment_bytes(bytes, notes, row); },
      [&](std::span<const std::uint8_t> data) { return scan_with_yara_rules(*set, data); });
  ASSERT_EQ(outcome.results.size(), rows.size() + 2);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    const YaraScanTarget& result = outcome.results[i];
    EXPECT_EQ(result.note_index, rows[i].note_index);
    if (rows[i].size == 0) {
      EXPECT_FALSE(result.matches.has_value());
      EXPECT_EQ(yara_not_scanned_line(result), "[NOT SCANNED] 0x00000024  lost.bin  - no bytes to scan");
      continue;
    }
    ASSERT_TRUE(result.matches.has_value());
    std::vector<Reported> mine;
    for (const auto& m : *result.matches) mine.push_back(from_match(m));
    EXPECT_EQ(mine, run_cli({rules / "fixture.yar"}, saved / make_attachment_file_name(rows[i])));
  }
  EXPECT_TRUE(outcome.results[rows.size()].matches.has_value());
  EXPECT_FALSE(outcome.results[rows.size() + 1].matches.has_value());
  EXPECT_EQ(outcome.results[rows.size() + 1].label, fmt::format("(non-note record at 0x{:X})", bytes.size() - 10));
  EXPECT_EQ(format_yara_custody_detail(*set, outcome),
            rules.string() + " (4 rules from 1 file(s), sha256 " + set->sha256 +
                ") - 8 scanned, 2 unscannable, 8 with hits");
  EXPECT_EQ(yara_hit_line(outcome.results[0], (*outcome.results[0].matches)[1]),
            "[HIT] 0x00000020  image_1.png  rule Png (default) [picture, image]");
}

}  // namespace
}  // namespace attachments
