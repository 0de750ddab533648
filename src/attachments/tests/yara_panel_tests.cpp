#include "attachments/yara_panel.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/temp_env.hpp"

namespace attachments {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The digest as a shell pipeline rebuilds it: each path, NUL, the file's bytes, NUL.
std::string digest_by_shell(const std::vector<fs::path>& files) {
  platform::ProcessRequest request;
  request.program = "/bin/sh";
  request.arguments = {"-c", R"(for f in "$@"; do printf '%s\0' "$f"; cat "$f"; printf '\0'; done | sha256sum)", "sh"};
  for (const auto& f : files) request.arguments.push_back(f.string());
  auto out = platform::run_process(request);
  EXPECT_TRUE(out.ok());
  return out->standard_output.substr(0, 64);
}

std::vector<std::string> rule_names(const std::vector<YaraMatch>& matches) {
  std::vector<std::string> names;
  for (const auto& m : matches) names.push_back(m.rule);
  return names;
}

class YaraRulesTest : public ::testing::Test {
 protected:
  test_support::ScratchHome home;
  fs::path dir(const std::string& name) {
    const fs::path p = home.root() / name;
    fs::create_directories(p);
    return p;
  }
};

TEST_F(YaraRulesTest, SingleFileLoadsWhateverItsExtension) {
  const fs::path file = dir("one") / "rules.txt";
  write_file(file, "rule a { condition: true }\nrule b { condition: false }\n");
  auto set = load_yara_rules(file);
  ASSERT_TRUE(set.ok()) << set.error();
  EXPECT_EQ(set->source, file.string());
  EXPECT_EQ(set->rule_count, 2u);
  EXPECT_EQ(set->file_count, 1u);
  EXPECT_EQ(set->sha256, digest_by_shell({file}));
}

TEST_F(YaraRulesTest, RuleFileSizeCapIsInclusive) {
  const fs::path at_cap = dir("cap") / "at.yar";
  const fs::path over = dir("cap") / "over.yar";
  std::string text = "rule a { condition: true }\n";
  text.resize(kYaraRuleFileCap, '\n');
  write_file(at_cap, text);
  write_file(over, text + "\n");
  EXPECT_TRUE(load_yara_rules(at_cap).ok());
  auto refused = load_yara_rules(over);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), over.string() + " is 8388609 bytes, over the 8388608-byte rule cap");
}

TEST_F(YaraRulesTest, FolderOf512LoadsAnd513IsRefusedBeforeReading) {
  const fs::path folder = dir("many");
  for (int i = 0; i < 512; ++i) {
    write_file(folder / ("r" + std::to_string(i) + ".yar"), "rule r" + std::to_string(i) + " { condition: true }\n");
  }
  auto loaded = load_yara_rules(folder);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->file_count, 512u);
  EXPECT_EQ(loaded->rule_count, 512u);

  // The 513th file would fail to compile; the count refuses the folder before any file is read.
  write_file(folder / "z-broken.yar", "rule {");
  auto refused = load_yara_rules(folder);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "513 rule files found; the cap is 512. Nothing was loaded.");
}

TEST_F(YaraRulesTest, OnlyRegularYarAndYaraFilesDirectlyInsideAreRuleFiles) {
  const fs::path folder = dir("mixed");
  fs::create_directories(folder / "sub.yar");
  write_file(folder / "sub.yar" / "inner.yar", "rule inner { condition: true }");
  for (const char* name : {"notes.txt", "rules.yar.txt", "rules.yara2", ".yar", "noext"}) {
    write_file(folder / name, "rule {");
  }
  fs::create_directory_symlink(folder / "sub.yar", folder / "linked.yara");
  auto none = load_yara_rules(folder);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "no .yar or .yara files in " + folder.string());

  write_file(folder / "UPPER.YAR", "rule upper { condition: true }");
  write_file(folder / "Mixed.Yara", "rule mixed { condition: true }");
  write_file(home.root() / "outside.rules", "rule linked { condition: true }");
  fs::create_symlink(home.root() / "outside.rules", folder / "link.yar");
  auto listed = list_yara_rule_files(folder);
  ASSERT_TRUE(listed.ok());
  std::vector<std::string> names;
  for (const auto& p : *listed) names.push_back(p.filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Mixed.Yara", "UPPER.YAR", "link.yar"}));
}

TEST_F(YaraRulesTest, FolderSourcesAreDigestedInByteOrderOfTheirPaths) {
  const fs::path folder = dir("order");
  write_file(folder / "a.yar", "rule from_a { condition: true }\n");
  write_file(folder / "B.yar", "rule from_b { condition: true }\n");
  auto set = load_yara_rules(folder);
  ASSERT_TRUE(set.ok()) << set.error();
  EXPECT_EQ(set->file_count, 2u);
  EXPECT_EQ(set->source, folder.string());
  EXPECT_EQ(set->sha256, digest_by_shell({folder / "B.yar", folder / "a.yar"}));

  // Swapping the two texts between the files changes the digest: each text follows its own path.
  write_file(folder / "a.yar", "rule from_b { condition: true }\n");
  write_file(folder / "B.yar", "rule from_a { condition: true }\n");
  auto swapped = load_yara_rules(folder);
  ASSERT_TRUE(swapped.ok());
  EXPECT_NE(swapped->sha256, set->sha256);
}

TEST_F(YaraRulesTest, SameTextDigestsByPlace) {
  const fs::path first = dir("d1") / "r.yar";
  const fs::path copy = dir("d2") / "r.yar";
  write_file(first, "rule a { condition: true }\n");
  fs::copy_file(first, copy);
  auto one = load_yara_rules(first);
  auto again = load_yara_rules(first);
  auto other = load_yara_rules(copy);
  ASSERT_TRUE(one.ok() && again.ok() && other.ok());
  EXPECT_EQ(one->sha256, again->sha256);
  EXPECT_NE(one->sha256, other->sha256);
}

TEST_F(YaraRulesTest, LoadFailuresNameTheFileAndTheReason) {
  const fs::path folder = dir("bad");
  write_file(folder / "1-good.yar", "rule good { condition: true }\n");
  write_file(folder / "2-broken.yar", "rule good2 { condition: true }\nrule broken { condition: }\n");
  auto syntax = load_yara_rules(folder);
  ASSERT_FALSE(syntax.ok());
  EXPECT_EQ(syntax.error().rfind((folder / "2-broken.yar").string() + ": line 2: ", 0), 0u) << syntax.error();

  const fs::path latin1 = dir("enc") / "latin1.yar";
  write_file(latin1, "rule caf\xe9 { condition: true }\n");
  auto not_utf8 = load_yara_rules(latin1);
  ASSERT_FALSE(not_utf8.ok());
  EXPECT_EQ(not_utf8.error(), "read " + latin1.string() + ": the file is not valid UTF-8 text");

  const fs::path missing = home.root() / "missing";
  auto absent = load_yara_rules(missing);
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error(), "read " + missing.string() + ": No such file or directory");

  auto unstat = read_yara_rule_file(missing);
  ASSERT_FALSE(unstat.ok());
  EXPECT_EQ(unstat.error(), "stat " + missing.string() + ": No such file or directory");
}

TEST_F(YaraRulesTest, IncludeDirectivesAreRefused) {
  const fs::path folder = dir("inc");
  write_file(folder / "other.txt", "rule hidden { condition: true }\n");
  const fs::path main = folder / "main.yar";
  write_file(main, "include \"" + (folder / "other.txt").string() + "\"\nrule shown { condition: true }\n");
  auto set = load_yara_rules(main);
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error(), main.string() + ": line 1: includes are disabled");
}

class YaraScanTest : public YaraRulesTest {
 protected:
  YaraRuleSet load(std::string_view text) {
    const fs::path file = dir("scan") / "rules.yar";
    write_file(file, text);
    auto set = load_yara_rules(file);
    EXPECT_TRUE(set.ok()) << set.error();
    return set.ok() ? *set : YaraRuleSet{};
  }
};

TEST_F(YaraScanTest, MatchesAreSortedByNamespaceThenRuleInByteOrder) {
  const YaraRuleSet set = load(R"(
rule b { strings: $s = "needle" condition: $s }
rule a { strings: $s = "needle" condition: $s }
rule alpha { condition: true }
rule Zeta { condition: true }
rule never { condition: false }
)");
  auto hit = scan_with_yara_rules(set, as_bytes("hay needle hay"));
  ASSERT_TRUE(hit.ok()) << hit.error();
  EXPECT_EQ(rule_names(*hit), (std::vector<std::string>{"Zeta", "a", "alpha", "b"}));
  for (const auto& m : *hit) EXPECT_EQ(m.namespace_, "default");

  // The same set scans the next target on its own.
  auto other = scan_with_yara_rules(set, as_bytes("hay only"));
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(rule_names(*other), (std::vector<std::string>{"Zeta", "alpha"}));
}

TEST_F(YaraScanTest, NoMatchIsAnEmptyListAndEmptyDataIsScanned) {
  const YaraRuleSet set = load("rule empty { condition: filesize == 0 }\n");
  auto none = scan_with_yara_rules(set, as_bytes("x"));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  auto empty = scan_with_yara_rules(set, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(rule_names(*empty), (std::vector<std::string>{"empty"}));
}

TEST_F(YaraScanTest, TagsAndMetadataKeepDeclarationOrderAndTheirKinds) {
  const YaraRuleSet set = load(R"(
rule tagged : zeta alpha { meta: author = "x" score = 10 condition: true }
rule plain { condition: true }
rule kinds {
  meta:
    negative = -5
    flag = true
    off = false
    quoted = "say \"hi\" \\ now"
    lines = "l1\nl2\ttab"
    control = "bell\x07"
    bytes = "a\xffb"
    text = "caf\xc3\xa9"
  condition: true
}
)");
  auto matches = scan_with_yara_rules(set, as_bytes(""));
  ASSERT_TRUE(matches.ok());
  ASSERT_EQ(matches->size(), 3u);
  const YaraMatch& kinds = (*matches)[0];
  const YaraMatch& plain = (*matches)[1];
  const YaraMatch& tagged = (*matches)[2];
  EXPECT_EQ(tagged.tags, (std::vector<std::string>{"zeta", "alpha"}));
  using Meta = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(tagged.metadata, (Meta{{"author", "String(\"x\")"}, {"score", "Integer(10)"}}));
  EXPECT_TRUE(plain.tags.empty());
  EXPECT_TRUE(plain.metadata.empty());
  EXPECT_EQ(kinds.metadata, (Meta{{"negative", "Integer(-5)"},
                                  {"flag", "Bool(true)"},
                                  {"off", "Bool(false)"},
                                  {"quoted", R"(String("say \"hi\" \\ now"))"},
                                  {"lines", R"(String("l1\nl2\ttab"))"},
                                  {"control", R"(String("bell\u{7}"))"},
                                  {"bytes", R"(Bytes("a\xffb"))"},
                                  {"text", "String(\"caf\xc3\xa9\")"}}));
}

TEST_F(YaraScanTest, AScanOverItsTimeLimitFails) {
  // Quadratic in the data size: far beyond one second for 200 KB.
  const YaraRuleSet set = load(R"(
rule slow { condition: for all i in (0..filesize) : ( for all j in (0..filesize) : ( uint8(i) == uint8(j) ) ) }
rule fast { condition: true }
)");
  const std::string data(200'000, 'a');
  auto failed = scan_with_yara_rules(set, as_bytes(data), 1);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "scan failed: the scan timed out after 1 seconds");
  // The set stays usable.
  auto next = scan_with_yara_rules(set, as_bytes("ab"), 1);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(rule_names(*next), (std::vector<std::string>{"fast"}));
}

}  // namespace
}  // namespace attachments
