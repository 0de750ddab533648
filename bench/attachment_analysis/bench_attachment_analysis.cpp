// Time of the attachment analysis over one attachment of each kind at the 64 MiB analysis cap,
// generated at start (by real tools where the format needs one), against a plain pass over the
// same bytes as the memory-speed limit. The picture is decoded for preview as the detail pane does.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "attachments/attachment_analysis.hpp"
#include "attachments/html_analysis.hpp"
#include "attachments/image_preview.hpp"
#include "attachments/tests/cfb_test_writer.hpp"
#include "platform/process.hpp"
#include "support/pe_image.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCap = attachments::kAnalysisCapBytes;

std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const std::uint64_t v = generator();
    for (int k = 0; k < 8; ++k) out[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  return out;
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void run(const fs::path& program, const std::vector<std::string>& arguments) {
  platform::ProcessRequest request{program, arguments};
  auto output = platform::run_process(request);
  if (!output || output->exit_code != 0) {
    std::fprintf(stderr, "%s failed: %s\n", program.c_str(), output ? output->standard_error.c_str() : output.error().c_str());
    std::abort();
  }
}

// Text with a construct of interest every few kilobytes, so every pattern search runs to the end.
std::vector<std::uint8_t> html_body() {
  const std::string block =
      "<div class=\"row\"><p>Quarterly figures follow; see the attached workbook for details.</p>"
      "<a href=\"https://example.com/report\">report</a></div>\n";
  std::string text;
  text.reserve(kCap);
  while (text.size() + block.size() <= kCap) text += block;
  text.resize(kCap, ' ');
  return {text.begin(), text.end()};
}

// A PE32 image whose 96 sections hold random bytes up to the cap.
std::vector<std::uint8_t> pe_image() {
  std::vector<std::uint8_t> image = test_support::make_tiny_pe(test_support::PeKind::Pe32);
  const std::uint32_t pe = image[60] | (image[61] << 8);
  const std::uint16_t optional_size = static_cast<std::uint16_t>(image[pe + 20] | (image[pe + 21] << 8));
  const std::size_t table = pe + 24 + optional_size;
  const std::size_t sections = 96;
  const std::size_t headers = 0x2000;  // holds the 96-entry section table
  const std::size_t each = ((kCap - headers) / sections) & ~std::size_t{0x1FF};
  image.resize(headers, 0);
  image[pe + 6] = static_cast<std::uint8_t>(sections);
  image[pe + 7] = 0;
  for (std::size_t i = 0; i < sections; ++i) {
    const std::size_t entry = table + 40 * i;
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(entry), 40, 0);
    const std::string name = ".s" + std::to_string(i);
    std::copy(name.begin(), name.end(), image.begin() + static_cast<std::ptrdiff_t>(entry));
    const std::uint32_t size = static_cast<std::uint32_t>(each);
    const std::uint32_t offset = static_cast<std::uint32_t>(headers + i * each);
    for (int k = 0; k < 4; ++k) {
      image[entry + 16 + k] = static_cast<std::uint8_t>(size >> (8 * k));
      image[entry + 20 + k] = static_cast<std::uint8_t>(offset >> (8 * k));
    }
  }
  const auto body = random_bytes(kCap - headers, 3);
  image.insert(image.end(), body.begin(), body.end());
  return image;
}

// genisoimage over 3,999 small files and one large one.
std::vector<std::uint8_t> iso_image(const fs::path& scratch) {
  const fs::path tree = scratch / "iso";
  fs::create_directories(tree / "DATA");
  for (int i = 0; i < 3999; ++i) {
    std::ofstream(tree / "DATA" / ("F" + std::to_string(10000 + i) + ".TXT")) << "small file " << i;
  }
  const auto big = random_bytes(kCap - 9 * 1024 * 1024, 5);
  std::ofstream(tree / "BIG.BIN", std::ios::binary).write(reinterpret_cast<const char*>(big.data()),
                                                          static_cast<std::streamsize>(big.size()));
  const fs::path out = scratch / "image.iso";
  run("/usr/bin/genisoimage", {"-quiet", "-no-pad", "-o", out.string(), "-V", "BENCH", tree.string()});
  return read_file(out);
}

// Python's zipfile: 2,000 stored members of random bytes.
std::vector<std::uint8_t> zip_archive(const fs::path& scratch) {
  const fs::path script = scratch / "zip.py";
  const fs::path out = scratch / "archive.zip";
  std::ofstream(script) << "import sys, zipfile, random\n"
                           "random.seed(9)\n"
                           "size = (64 * 1024 * 1024 - 400000) // 2000\n"
                           "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
                           "    for i in range(2000):\n"
                           "        z.writestr('folder/member%04d.bin' % i, random.randbytes(size))\n";
  run("/usr/bin/python3", {script.string(), out.string()});
  return read_file(out);
}

// A version-4 compound file of 2,000 entries padded with free sectors up to the cap.
std::vector<std::uint8_t> compound_file() {
  std::vector<attachments::testing::CfbPath> paths;
  for (int i = 0; i < 100; ++i) {
    const std::string storage = "Storage" + std::to_string(i);
    paths.push_back({storage, true});
    for (int k = 0; k < 19; ++k) paths.push_back({storage + "/Stream" + std::to_string(k)});
  }
  const auto directory = attachments::testing::write_compound_file(paths, {12, 0});
  // The FAT grows with the free sectors it covers: leave room for its further sectors.
  const auto free = static_cast<std::uint32_t>((kCap - directory.size()) / 4096 - 32);
  return attachments::testing::write_compound_file(paths, {12, free});
}

// ImageMagick: a noise picture whose PNG is just under the cap.
std::vector<std::uint8_t> png_picture(const fs::path& scratch) {
  const fs::path out = scratch / "noise.png";
  run("/usr/bin/convert", {"-size", "4700x4700", "xc:", "+noise", "Random", "-depth", "8", out.string()});
  return read_file(out);
}

struct Attachment {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

const std::map<std::string, Attachment>& attachments_by_kind() {
  static const std::map<std::string, Attachment> all = [] {
    test_support::ScratchHome scratch;
    std::map<std::string, Attachment> made;
    made["html"] = {"page.html", html_body()};
    made["pe"] = {"setup.exe", pe_image()};
    made["iso"] = {"disk.iso", iso_image(scratch.root())};
    made["zip"] = {"bundle.zip", zip_archive(scratch.root())};
    made["ole"] = {"legacy.doc", compound_file()};
    made["png"] = {"photo.png", png_picture(scratch.root())};
    for (const auto& [kind, a] : made) {
      if (a.bytes.size() > kCap) {
        std::fprintf(stderr, "%s attachment is %zu bytes, over the cap\n", kind.c_str(), a.bytes.size());
        std::abort();
      }
    }
    return made;
  }();
  return all;
}

void BM_AnalyzeAttachment(benchmark::State& state, const std::string& kind) {
  const Attachment& a = attachments_by_kind().at(kind);
  std::size_t findings = 0;
  for (auto _ : state) {
    const auto result = attachments::analyze_attachment(a.name, a.bytes);
    findings = result.size();
    benchmark::DoNotOptimize(findings);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a.bytes.size()));
  state.counters["MiB"] = static_cast<double>(a.bytes.size()) / (1 << 20);
  state.counters["findings"] = static_cast<double>(findings);
}

void BM_DecodePreview(benchmark::State& state) {
  const Attachment& a = attachments_by_kind().at("png");
  for (auto _ : state) {
    auto image = attachments::decode_attachment_image(a.bytes, "png");
    if (!image) state.SkipWithError(image.error().c_str());
    benchmark::DoNotOptimize(image);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a.bytes.size()));
}

// The limit: one pass that touches every byte of the largest attachment.
void BM_PlainPass(benchmark::State& state) {
  const Attachment& a = attachments_by_kind().at("pe");
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::accumulate(a.bytes.begin(), a.bytes.end(), std::uint64_t{0}));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a.bytes.size()));
}

}  // namespace

BENCHMARK_CAPTURE(BM_AnalyzeAttachment, html, std::string("html"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnalyzeAttachment, pe, std::string("pe"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnalyzeAttachment, iso, std::string("iso"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnalyzeAttachment, zip, std::string("zip"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnalyzeAttachment, ole, std::string("ole"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnalyzeAttachment, png, std::string("png"))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePreview)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPass)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
