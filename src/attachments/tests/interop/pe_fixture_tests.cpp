// PE images built by the mingw-w64 compilers, signed with osslsigncode, padded and packed; our
// header facts are checked against objdump's reading of the same files.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "attachments/attachment_analysis.hpp"
#include "attachments/pe_analysis.hpp"
#include "fixture_tools.hpp"
#include "support/temp_env.hpp"
#include "../finding_lists.hpp"

namespace attachments {
namespace {

using testing::find_titled;
using testing::titles_of;

namespace fs = std::filesystem;
using interop::read_bytes;
using interop::run_tool;
using interop::write_text;

struct Toolchain {
  std::string triple;  // i686-w64-mingw32 or x86_64-w64-mingw32
  std::string machine;
};

const Toolchain kToolchains[] = {{"i686-w64-mingw32", "x86 (32-bit)"}, {"x86_64-w64-mingw32", "x64"}};

class PeFixtures : public ::testing::Test {
 protected:
  // Compiles one C source to an EXE or a DLL, stripped, with no time stamp written.
  fs::path compile(const Toolchain& tc, const std::string& source, bool dll, const std::string& name) {
    const fs::path c = scratch_.root() / (name + ".c");
    write_text(c, source);
    const fs::path out = scratch_.root() / (name + (dll ? ".dll" : ".exe"));
    std::vector<std::string> args = {"-O2", "-s", "-Wl,--no-insert-timestamp", "-o", out.string(), c.string()};
    if (dll) args.insert(args.begin(), "-shared");
    run_tool("/usr/bin/" + tc.triple + "-gcc", args);
    return out;
  }
  std::string objdump(const Toolchain& tc, const fs::path& file) {
    return run_tool("/usr/bin/" + tc.triple + "-objdump", {"-p", file.string()}).standard_output;
  }
  test_support::ScratchHome scratch_;
};

TEST_F(PeFixtures, ExecutablesAndLibrariesOfBothWidths) {
  for (const Toolchain& tc : kToolchains) {
    for (const bool dll : {false, true}) {
      SCOPED_TRACE(tc.triple + (dll ? " dll" : " exe"));
      const fs::path file = compile(tc, dll ? "__declspec(dllexport) int f(void) { return 1; }\n"
                                            : "int main(void) { return 0; }\n",
                                    dll, dll ? "lib" : "prog");
      const std::vector<std::uint8_t> bytes = read_bytes(file);
      const auto findings = analyze_attachment(file.filename().string(), bytes);
      std::vector<std::string> expected = {"Executable image"};
      // Content sniffed as "exe" fits only the extension exe, so a DLL is a mismatch.
      expected.push_back(dll ? "Extension does not match the content" : "Executable or scripting file extension");
      expected.insert(expected.end(), {"Windows executable image", "No embedded code signature"});
      EXPECT_EQ(titles_of(findings), expected);

      // objdump's own reading of the header: DLL flag, machine and subsystem.
      const std::string dump = objdump(tc, file);
      const bool objdump_dll = dump.find("\n\tDLL\n") != std::string::npos;
      ASSERT_EQ(objdump_dll, dll) << dump.substr(0, 2000);
      const std::string subsystem = dump.find("(Windows CUI)") != std::string::npos ? "Windows console"
                                    : dump.find("(Windows GUI)") != std::string::npos ? "Windows GUI"
                                                                                       : "?";
      const auto* facts = find_titled(findings, "Windows executable image");
      ASSERT_NE(facts, nullptr);
      EXPECT_TRUE(facts->detail.starts_with(std::string(dll ? "A DLL" : "An EXE") + " for " + tc.machine + ", " +
                                            subsystem + ". Build timestamp in the header: not set."))
          << facts->detail;
    }
  }
}

TEST_F(PeFixtures, SignedImageShowsTheTableObjdumpShows) {
  const fs::path key = scratch_.root() / "key.pem";
  const fs::path cert = scratch_.root() / "cert.pem";
  run_tool("/usr/bin/openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out",
                                cert.string(), "-days", "2", "-subj", "/CN=Fixture Signer"});
  for (const Toolchain& tc : kToolchains) {
    SCOPED_TRACE(tc.triple);
    const fs::path unsigned_file = compile(tc, "int main(void) { return 0; }\n", false, "tosign");
    const fs::path signed_file = scratch_.root() / ("signed-" + tc.triple + ".exe");
    run_tool("/usr/bin/osslsigncode", {"sign", "-certs", cert.string(), "-key", key.string(), "-in",
                                       unsigned_file.string(), "-out", signed_file.string()});
    const auto findings = analyze_pe_image(read_bytes(signed_file));
    EXPECT_EQ(titles_of(findings), (std::vector<std::string>{"Windows executable image", "Embedded code signature present"}));
    // objdump: "Entry 4 <offset> <size> Security Directory", both in hexadecimal.
    const std::string dump = objdump(tc, signed_file);
    const std::size_t line = dump.find("Security Directory");
    ASSERT_NE(line, std::string::npos);
    const std::size_t start = dump.rfind("Entry 4", line);
    std::istringstream fields(dump.substr(start + 7, line - start - 7));
    std::string offset_hex, size_hex;
    fields >> offset_hex >> size_hex;
    const auto offset = std::stoull(offset_hex, nullptr, 16);
    const auto size = std::stoull(size_hex, nullptr, 16);
    const auto* present = find_titled(findings, "Embedded code signature present");
    ASSERT_NE(present, nullptr);
    char expected[128];
    std::snprintf(expected, sizeof expected, "A %llu-byte certificate table is present at file offset 0x%llX. ",
                  static_cast<unsigned long long>(size), static_cast<unsigned long long>(offset));
    EXPECT_TRUE(present->detail.starts_with(expected)) << present->detail;

    // Bytes appended after the signature count beyond it.
    auto padded = read_bytes(signed_file);
    padded.insert(padded.end(), 5000, 0xCC);
    const auto padded_findings = analyze_pe_image(padded);
    const auto* tail = find_titled(padded_findings, "Data appended after the last section");
    ASSERT_NE(tail, nullptr);
    EXPECT_TRUE(tail->detail.starts_with("5000 bytes sit past the end of the image beyond the signature."))
        << tail->detail;
  }
}

TEST_F(PeFixtures, AppendedBytesAndHighEntropySection) {
  std::mt19937 generator(11);
  std::string blob = "__attribute__((section(\".blob\"), used)) const unsigned char blob[65536] = {";
  for (int i = 0; i < 65536; ++i) blob += std::to_string(generator() & 0xFF) + ",";
  blob += "};\nint main(void) { return blob[0]; }\n";
  for (const Toolchain& tc : kToolchains) {
    SCOPED_TRACE(tc.triple);
    auto bytes = read_bytes(compile(tc, blob, false, "packed"));
    const auto packed_findings = analyze_pe_image(bytes);
    const auto* packed = find_titled(packed_findings, "Section content looks compressed or encrypted");
    ASSERT_NE(packed, nullptr);
    EXPECT_TRUE(packed->detail.starts_with("Near-maximum entropy in: .blob (")) << packed->detail;
    EXPECT_EQ(find_titled(packed_findings, "Data appended after the last section"), nullptr);

    bytes.insert(bytes.end(), 1025, 0);
    const auto padded_findings = analyze_pe_image(bytes);
    const auto* tail = find_titled(padded_findings, "Data appended after the last section");
    ASSERT_NE(tail, nullptr);
    EXPECT_TRUE(tail->detail.starts_with("1025 bytes sit past the end of the image. ")) << tail->detail;
  }
}

}  // namespace
}  // namespace attachments
