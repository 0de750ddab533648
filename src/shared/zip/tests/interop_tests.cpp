// Archives made by independent tools are read byte for byte, and what our writer makes is
// accepted by independent readers. Every fixture is made at test time in a scratch folder.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "member_codecs.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "shared/zip/reader.hpp"
#include "shared/zip/writer.hpp"
#include "support/run_tool.hpp"

namespace {

namespace fs = std::filesystem;
using shared::zip::Archive;

const fs::path zip_program = "/usr/bin/zip";
const fs::path unzip_program = "/usr/bin/unzip";
const fs::path seven_zip_program = "/usr/bin/7z";
const fs::path python_program = "/usr/bin/python3";

platform::ProcessOutput run(const fs::path& program, std::vector<std::string> arguments) {
  return test_support::run_tool(program, std::move(arguments));
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string last_component(const std::string& name) {
  const auto slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

class ZipInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& p : {zip_program, unzip_program, seven_zip_program, python_program}) {
      if (!fs::exists(p)) GTEST_SKIP() << p << " is not installed";
    }
    auto made = platform::create_private_temp_dir("zip-interop-");
    ASSERT_TRUE(made.ok());
    dir_ = *made;
    // Text, incompressible bytes, an empty file, a non-ASCII name, and a file whose repeats lie
    // 40 KiB back and whose runs are long: only Deflate64 reaches those with one match.
    std::string far;
    for (int i = 0; i < 3; ++i) far += zip_test::sample_bytes(20 * 1024, 11) + zip_test::sample_bytes(20 * 1024, 13 + i);
    far += std::string(200 * 1024, 'A');
    files_ = {
        {"text.txt", zip_test::sample_bytes(200 * 1024)},
        {"noise.bin", [] {
           std::string s;
           std::uint64_t x = 88172645463325252ull;
           for (int i = 0; i < 64 * 1024; ++i) {
             x ^= x << 13; x ^= x >> 7; x ^= x << 17;
             s.push_back(static_cast<char>(x));
           }
           return s;
         }()},
        {"empty.txt", ""},
        {"r\xC3\xA9sum\xC3\xA9.txt", "accented name\n"},
        {"far.bin", far},
    };
    for (const auto& [name, bytes] : files_) {
      write_file(dir_ / name, bytes);
      paths_.push_back((dir_ / name).string());
    }
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  // Reads every member with our reader and compares it with the file of the same name.
  void expect_extracts(const fs::path& archive_path) {
    auto source = shared::zip::open_file_source(archive_path);
    ASSERT_TRUE(source.ok()) << source.error();
    auto archive = Archive::open(*source);
    ASSERT_TRUE(archive.ok()) << archive_path << ": " << archive.error();
    std::set<std::string> seen;
    for (std::size_t i = 0; i < archive->entries().size(); ++i) {
      const auto& e = archive->entries()[i];
      if (e.is_directory()) continue;
      const std::string name = last_component(e.name);
      ASSERT_TRUE(files_.contains(name)) << archive_path << ": unexpected member " << e.name;
      auto bytes = shared::zip::read_member(*archive, i, 64u << 20);
      ASSERT_TRUE(bytes.ok()) << archive_path << " " << e.name << ": " << bytes.error();
      EXPECT_TRUE(*bytes == files_.at(name)) << archive_path << " " << e.name;
      seen.insert(name);
    }
    EXPECT_EQ(seen.size(), files_.size()) << archive_path;
  }

  void expect_tool_accepts(const fs::path& archive_path, bool with_7z) {
    const auto out = with_7z ? run(seven_zip_program, {"t", archive_path.string()})
                             : run(unzip_program, {"-t", archive_path.string()});
    EXPECT_EQ(out.exit_code, 0) << archive_path << ":\n" << out.standard_output << out.standard_error;
  }

  std::vector<std::string> with_paths(std::vector<std::string> args) const {
    args.insert(args.end(), paths_.begin(), paths_.end());
    return args;
  }

  fs::path dir_;
  std::map<std::string, std::string> files_;
  std::vector<std::string> paths_;
};

TEST_F(ZipInterop, ReadsArchivesOfZip) {
  const struct {
    const char* name;
    std::vector<std::string> options;
  } cases[] = {
      {"stored.zip", {"-0"}},
      {"deflate.zip", {}},
      {"bzip2.zip", {"-Z", "bzip2"}},
  };
  for (const auto& c : cases) {
    const fs::path archive = dir_ / c.name;
    std::vector<std::string> args = {"-q", "-j", "-X"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(archive.string());
    const auto made = run(zip_program, with_paths(args));
    ASSERT_EQ(made.exit_code, 0) << made.standard_error;
    expect_tool_accepts(archive, false);
    expect_extracts(archive);
  }
}

TEST_F(ZipInterop, EncryptedMembersOfZipAreReported) {
  const fs::path archive = dir_ / "encrypted.zip";
  const auto made = run(zip_program, with_paths({"-q", "-j", "-X", "-P", "secret", archive.string()}));
  ASSERT_EQ(made.exit_code, 0) << made.standard_error;
  const auto tested = run(unzip_program, {"-t", "-P", "secret", archive.string()});
  EXPECT_EQ(tested.exit_code, 0) << tested.standard_output;

  auto source = shared::zip::open_file_source(archive);
  ASSERT_TRUE(source.ok());
  auto opened = Archive::open(*source);
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_EQ(opened->entries().size(), files_.size());
  for (std::size_t i = 0; i < opened->entries().size(); ++i) {
    EXPECT_TRUE(opened->entries()[i].encrypted()) << opened->entries()[i].name;
    EXPECT_TRUE(opened->check_local_header(i).ok());
    auto bytes = shared::zip::read_member(*opened, i, 1u << 20);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), "member is encrypted");
  }
}

TEST_F(ZipInterop, ReadsDeflate64AndLzmaArchivesOf7z) {
  for (const char* method : {"Deflate64", "LZMA"}) {
    const fs::path archive = dir_ / (std::string(method) + ".zip");
    const auto made = run(seven_zip_program, with_paths({"a", "-tzip", std::string("-mm=") + method, archive.string()}));
    ASSERT_EQ(made.exit_code, 0) << made.standard_output << made.standard_error;
    expect_tool_accepts(archive, true);
    auto source = shared::zip::open_file_source(archive);
    ASSERT_TRUE(source.ok());
    auto opened = Archive::open(*source);
    ASSERT_TRUE(opened.ok());
    // Members that do not shrink are stored; the compressible ones use the method asked for.
    const std::uint16_t expected = std::string(method) == "LZMA" ? 14 : 9;
    for (const auto& e : opened->entries()) {
      if (e.name == "text.txt" || e.name == "far.bin") {
        EXPECT_EQ(e.method, expected) << method << " " << e.name;
      }
    }
    expect_extracts(archive);
  }
}

TEST_F(ZipInterop, ReadsBzip2AndLzmaArchivesOfPythonZipfile) {
  const fs::path script = dir_ / "make.py";
  write_file(script,
             "import sys, zipfile\n"
             "method = {'bzip2': zipfile.ZIP_BZIP2, 'lzma': zipfile.ZIP_LZMA}[sys.argv[1]]\n"
             "with zipfile.ZipFile(sys.argv[2], 'w', compression=method) as z:\n"
             "    for path in sys.argv[3:]:\n"
             "        z.write(path, arcname=path.rsplit('/', 1)[-1])\n");
  for (const char* method : {"bzip2", "lzma"}) {
    const fs::path archive = dir_ / (std::string("python-") + method + ".zip");
    const auto made = run(python_program, with_paths({script.string(), method, archive.string()}));
    ASSERT_EQ(made.exit_code, 0) << made.standard_error;
    expect_tool_accepts(archive, true);
    expect_extracts(archive);
  }
}

TEST_F(ZipInterop, ReadsXzAndZstdMembersOfOurTestHelper) {
  for (const std::uint16_t method : {95, 93}) {
    std::vector<test_support::RawZipEntry> entries;
    // An empty file is stored, as archivers do (7z refuses an empty xz stream for it).
    for (const auto& [name, bytes] : files_) entries.push_back(zip_test::member(name, bytes.empty() ? 0 : method, bytes));
    const fs::path archive = dir_ / ("method-" + std::to_string(method) + ".zip");
    write_file(archive, test_support::build_raw_zip(entries));
    expect_tool_accepts(archive, true);
    expect_extracts(archive);
  }
}

TEST_F(ZipInterop, OurArchivesPassUnzipAndPythonZipfile) {
  const fs::path archive = dir_ / "ours.zip";
  const auto when = shared::zip::dos_time_from_utc({2026, 12, 17, 3, 4, 5});
  {
    std::ofstream out(archive, std::ios::binary);
    shared::zip::StreamSink sink(out);
    shared::zip::Writer writer(sink, when);
    for (const auto& [name, bytes] : files_) {
      ASSERT_TRUE(writer.add_member("data/" + name, std::as_bytes(std::span(bytes))).ok());
    }
    ASSERT_TRUE(writer.finish().ok());
  }
  expect_tool_accepts(archive, false);

  // Python lists each member with its flag bits, method, time and content hash.
  const fs::path script = dir_ / "check.py";
  write_file(script,
             "import hashlib, sys, zipfile\n"
             "with zipfile.ZipFile(sys.argv[1]) as z:\n"
             "    assert z.testzip() is None\n"
             "    for i in z.infolist():\n"
             "        print(i.filename, i.flag_bits & 0x800, i.compress_type, '%d-%02d-%02d %02d:%02d:%02d' % i.date_time,\n"
             "              hashlib.sha256(z.read(i)).hexdigest(), sep='\\t')\n");
  const auto listed = run(python_program, {script.string(), archive.string()});
  ASSERT_EQ(listed.exit_code, 0) << listed.standard_error;
  std::ostringstream expected;
  for (const auto& [name, bytes] : files_) {
    auto digest = run(python_program, {"-c", "import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())",
                                       (dir_ / name).string()});
    expected << "data/" << name << "\t2048\t8\t2026-12-17 03:04:04\t" << digest.standard_output;
  }
  EXPECT_EQ(listed.standard_output, expected.str());
}

}  // namespace
