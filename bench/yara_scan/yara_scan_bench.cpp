// Scans 1,000 attachment-sized objects with a 100-rule set, one scanner per object as the YARA
// view does, and compares with a plain pass over the same bytes.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "attachments/yara_panel.hpp"
#include "support/temp_env.hpp"

namespace {

constexpr int kRules = 100;
constexpr int kAttachments = 1000;

// Two hex digits for a hex-string byte.
std::string fmt_hex(int value) {
  static const char* digits = "0123456789ABCDEF";
  return {digits[(value >> 4) & 15], digits[value & 15]};
}

std::string rule_text() {
  std::string text;
  for (int i = 0; i < kRules; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 4) {
      case 0:
        text += "rule text_" + n + " : t { meta: score = " + n + " strings: $a = \"marker" + n +
                "\" nocase $b = \"Invoice-" + n + "\" wide ascii condition: any of them }\n";
        break;
      case 1:
        text += "rule hex_" + n + " { strings: $h = { 4D 5A ?? 00 [2-8] 50 45 " + fmt_hex(i) + " } condition: $h }\n";
        break;
      case 2:
        text += "rule re_" + n + " { strings: $r = /https?:\\/\\/[a-z0-9]{4,12}\\.example" + n +
                "\\.(com|net)/ condition: $r }\n";
        break;
      default:
        text += "rule cond_" + n + " { strings: $s = \"cmd" + n + ".exe\" condition: filesize > 100 and #s > 1 }\n";
    }
  }
  return text;
}

std::vector<std::string> make_attachments() {
  std::mt19937 random(7);
  std::vector<std::string> blobs;
  for (int i = 0; i < kAttachments; ++i) {
    const std::size_t size = 4096 + random() % (60 * 1024);
    std::string blob(size, '\0');
    for (auto& c : blob) c = static_cast<char>(random() % 4 == 0 ? ' ' : 'a' + random() % 26);
    if (i % 10 == 0) blob.replace(size / 2, 12, "marker" + std::to_string(i % kRules));
    blobs.push_back(std::move(blob));
  }
  return blobs;
}

struct Fixture {
  test_support::ScratchHome home;
  attachments::YaraRuleSet rules;
  std::vector<std::string> blobs = make_attachments();
  std::size_t total_bytes = 0;
  Fixture() {
    const auto file = home.root() / "bench.yar";
    std::ofstream(file) << rule_text();
    auto set = attachments::load_yara_rules(file);
    if (!set.ok()) std::abort();
    rules = std::move(*set);
    for (const auto& b : blobs) total_bytes += b.size();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ScanThousandAttachments(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t hits = 0;
  for (auto _ : state) {
    for (const auto& blob : f.blobs) {
      auto matches = attachments::scan_with_yara_rules(
          f.rules, {reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()});
      if (!matches.ok()) state.SkipWithError(matches.error().c_str());
      hits += matches->size();
    }
  }
  benchmark::DoNotOptimize(hits);
  state.counters["rules"] = static_cast<double>(f.rules.rule_count);
  state.counters["attachments"] = kAttachments;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.total_bytes));
}
BENCHMARK(BM_ScanThousandAttachments)->Unit(benchmark::kMillisecond);

// The floor: one plain read of every byte of the same attachments.
void BM_PlainPassOverSameBytes(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const auto& blob : f.blobs) {
      for (const char c : blob) sum += static_cast<unsigned char>(c);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.total_bytes));
}
BENCHMARK(BM_PlainPassOverSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
