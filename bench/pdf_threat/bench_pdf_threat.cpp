// Throughput of the PDF threat scan over a large ordinary document built at start: many pages, each
// with a text content stream and a few web links, a document script and an embedded file. A plain
// pass over the same bytes gives the memory-speed limit to compare with.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <numeric>
#include <span>
#include <string>

#include "pdf_threat/lib.hpp"
#include "support/pdf_fixture.hpp"

namespace {

using test_support::pdf_ref;
using test_support::PdfFixture;

std::string build_document(int pages) {
  PdfFixture pdf;
  const int root = pdf.reserve();
  std::string kids;
  std::string text;
  for (int line = 0; line < 120; ++line) {
    text += "BT /F1 10 Tf 72 " + std::to_string(720 - line * 5) +
            " Td (Line of ordinary report text with figures 12345 and words) Tj ET\n";
  }
  for (int page = 0; page < pages; ++page) {
    const int content = pdf.add_stream("", text);
    std::string annots;
    for (int link = 0; link < 4; ++link) {
      annots += pdf_ref(pdf.add("<< /Type /Annot /Subtype /Link /Rect [72 " + std::to_string(100 + link * 20) +
                                " 300 " + std::to_string(112 + link * 20) + "] /A << /S /URI /URI (https://www." +
                                "example.com/chapter/" + std::to_string(page) + "/" + std::to_string(link) + ") >> >>")) +
                " ";
    }
    kids += pdf_ref(pdf.add("<< /Type /Page /Parent " + pdf_ref(root) + " /MediaBox [0 0 612 792] /Contents " +
                            pdf_ref(content) + " /Annots [" + annots + "] >>")) +
            " ";
  }
  pdf.set(root, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  const int script = pdf.add("<< /S /JavaScript /JS (var total = this.getField\\('sum'\\).value;) >>");
  const int file = pdf.add_stream("/Type /EmbeddedFile", std::string(64 << 10, 'd'));
  const int filespec = pdf.add("<< /Type /Filespec /F (data.csv) /UF (data.csv) /EF << /F " + pdf_ref(file) + " >> >>");
  const int catalog = pdf.add("<< /Type /Catalog /Pages " + pdf_ref(root) + " /Names << /JavaScript << /Names [(calc) " +
                              pdf_ref(script) + "] >> /EmbeddedFiles << /Names [(data) " + pdf_ref(filespec) +
                              "] >> >> >>");
  return pdf.build("/Root " + pdf_ref(catalog));
}

const std::string& document() {
  static const std::string doc = build_document(5000);
  return doc;
}

std::span<const std::uint8_t> bytes() {
  return {reinterpret_cast<const std::uint8_t*>(document().data()), document().size()};
}

void BM_AnalyzePdf(benchmark::State& state) {
  std::size_t findings = 0;
  for (auto _ : state) {
    auto result = pdf_threat::analyze_pdf(bytes());
    if (!result.ok()) state.SkipWithError(result.error().display().c_str());
    findings = result.ok() ? result->size() : 0;
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["document_MiB"] = static_cast<double>(document().size()) / (1 << 20);
}
BENCHMARK(BM_AnalyzePdf)->Unit(benchmark::kMillisecond);

void BM_NestingPrescan(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pdf_threat::max_nesting_depth(bytes()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_NestingPrescan)->Unit(benchmark::kMillisecond);

// The limit: one pass that touches every byte.
void BM_PlainPass(benchmark::State& state) {
  for (auto _ : state) {
    const auto data = bytes();
    benchmark::DoNotOptimize(std::accumulate(data.begin(), data.end(), std::uint64_t{0}));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_PlainPass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
