// The support snapshot's attachment census over a synthetic ODS 43 database of just over 1 GiB:
// 16,384 documents, each with one stored 64 KiB attachment and a SHA-1 digest to check. The census
// reads and verifies every attachment once and keeps only counters; `sha256sum` of the same file is
// the reference for a pass that reads and hashes every byte. Anonymous memory (RssAnon) is reported
// before and after, so that any growth with the attachments shows.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/sha.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/support_snapshot.hpp"
#include "nsf/database.hpp"
#include "nsf/note.hpp"
#include "platform/evidence_file.hpp"
#include "platform/process.hpp"
#include "support/attachment_bench_database.hpp"
#include "support/process_memory.hpp"
#include "support/scratch_file.hpp"

namespace {

constexpr std::size_t kDocuments = 16'384;
constexpr std::size_t kAttachmentBytes = 64 * 1024;

std::string sha1_hex(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(bytes.data(), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : digest) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

const test_support::ScratchFile& bench_file() {
  static const test_support::ScratchFile file(
      "tarnwick-bench-support.nsf",
      test_support::build_attachment_bench_database(kDocuments, kAttachmentBytes, [](const auto& content) {
        return std::optional<std::string>(sha1_hex(content));
      }));
  return file;
}

double rss_anon_mib() { return static_cast<double>(test_support::resident_anonymous_kib()) / 1024.0; }

struct Loaded {
  std::shared_ptr<const platform::FileBytes> evidence;
  std::vector<nsf::NoteHeader> notes;
};

const Loaded& loaded() {
  static const Loaded evidence = [] {
    auto bytes = platform::load_file_bytes(bench_file().path());
    if (!bytes) std::abort();
    auto db = nsf::open_database((*bytes)->bytes());
    auto enumeration = nsf::enumerate_notes(*db);
    return Loaded{*bytes, enumeration->notes};
  }();
  return evidence;
}

void BM_Sha256sum(benchmark::State& state) {
  const auto& file = bench_file();
  for (auto _ : state) {
    auto run = platform::run_process({"/usr/bin/sha256sum", {file.path().string()}});
    if (!run.ok() || run->exit_code != 0) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

void BM_AttachmentCensus(benchmark::State& state) {
  loaded();
  ::malloc_trim(0);  // give back what building the fixture freed, so that growth shows
  const double before = rss_anon_mib();
  double after = 0;
  std::uint64_t verified = 0;
  for (auto _ : state) {
    const support::CensusMessage census =
        app::run_attachment_census(loaded().evidence->bytes(), loaded().notes, std::atomic<bool>{false});
    if (!census || census->verified != kDocuments || !census->failures.empty()) std::abort();
    verified = census->verified;
    after = std::max(after, rss_anon_mib());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench_file().size()));
  state.counters["verified"] = static_cast<double>(verified);
  state.counters["rss_anon_before_MiB"] = before;
  state.counters["rss_anon_after_MiB"] = after;
}

}  // namespace

BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AttachmentCensus)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_MAIN();
