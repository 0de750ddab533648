// Containers read by programs that know nothing of this tool: unzip and zipinfo read the archive,
// sha256sum rehashes the extracted files, a standard-library Python script rebuilds the signed
// bytes and the Merkle root and OpenSSL checks the signature over them. Archives rewritten by
// Python's zipfile then give the verifier each of its verdicts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "custody/container.hpp"
#include "custody_test_support.hpp"
#include "platform/process.hpp"
#include "shared/format.hpp"
#include "support/run_tool.hpp"
#include "support/temp_env.hpp"

namespace {

using namespace custody;
using custody_test::read_text;
using custody_test::write_text;
using test_support::run_tool;
using shared::Json;
namespace fs = std::filesystem;

fs::path tool(const std::string& name) {
  return fs::path(std::getenv("TARNWICK_SOURCE_DIR")) / "tools" / "container_check" / name;
}

const SigningKey& session_key() { return **session_signing_key(); }

// A container of three files (one with a non-ASCII name, one empty) from a scratch folder.
struct Fixture {
  test_support::ScratchHome home;
  fs::path dir = home.root();
  fs::path container = dir / "bundle.zip";
  ContainerSummary summary;

  Fixture() {
    // unzip converts names to the locale's character set.
    ::setenv("LC_ALL", "C.UTF-8", 1);
    std::string binary;
    for (std::uint32_t i = 0; i < 300000; ++i) binary.push_back(static_cast<char>((i * 2654435761u) >> 24));
    const std::vector<std::pair<std::string, std::string>> files = {
        {"Übersicht.csv", "name,size\nä,1\n"}, {"sample.bin", binary}, {"empty.txt", ""}};
    ContainerRequest request{"0123456789ab", "/cases/mäil.nsf", std::string(64, 'e'), "1.2.89", {}, &session_key()};
    for (std::size_t i = 0; i < files.size(); ++i) {
      write_text(dir / "in" / files[i].first, files[i].second);
      request.artifacts.push_back({make_container_arcname(i, files[i].first), dir / "in" / files[i].first,
                                   i == 1 ? ArtifactKind::Attachment : ArtifactKind::Report});
    }
    auto written = write_container(container, request);
    EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error());
    if (written.ok()) summary = *written;
  }

  Json manifest() const {
    const auto out = run_tool("/usr/bin/unzip", {"-p", container.string(), "manifest.json"});
    return Json::parse(out.standard_output);
  }
};

TEST(ContainerInterop, UnzipZipinfoAndSha256sumReadTheArchive) {
  Fixture f;
  const auto test = run_tool("/usr/bin/unzip", {"-t", f.container.string()});
  EXPECT_EQ(test.exit_code, 0) << test.standard_output;
  EXPECT_NE(test.standard_output.find("No errors detected"), std::string::npos) << test.standard_output;

  // zipinfo: one line per member, in archive order, each deflated and with the same date and time.
  const auto info = run_tool("/usr/bin/zipinfo", {f.container.string()});
  ASSERT_EQ(info.exit_code, 0) << info.standard_error;
  // A member line: permissions, version, system, size, type, method, date, time, name.
  std::vector<std::string> names, methods;
  std::set<std::string> times;
  std::istringstream lines(info.standard_output);
  for (std::string text; std::getline(lines, text);) {
    std::istringstream fields(text);
    std::string permissions, version, system, size, type, method, date, time, name;
    fields >> permissions >> version >> system >> size >> type >> method >> date >> time >> std::ws;
    std::getline(fields, name);
    if (permissions.size() != 10 || name.empty()) continue;
    methods.push_back(method);
    times.insert(date + " " + time);
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"README.txt", "manifest.json", "HOW_TO_VERIFY.txt", "data/00_Übersicht.csv",
                                             "data/01_sample.bin", "data/02_empty.txt"}))
      << info.standard_output;
  EXPECT_EQ(methods, std::vector<std::string>(6, "defN"));
  EXPECT_EQ(times.size(), 1u);

  // Extracted, every data file has the hash and size the manifest records.
  const fs::path out = f.dir / "extracted";
  ASSERT_EQ(run_tool("/usr/bin/unzip", {"-q", f.container.string(), "-d", out.string()}).exit_code, 0);
  const Json manifest = f.manifest();
  ASSERT_EQ(manifest["files"].size(), 3u);
  for (const auto& file : manifest["files"]) {
    const fs::path extracted = out / file["arcname"].get<std::string>();
    const auto sum = run_tool("/usr/bin/sha256sum", {extracted.string()});
    ASSERT_EQ(sum.exit_code, 0) << sum.standard_error;
    EXPECT_EQ(sum.standard_output.substr(0, 64), file["sha256"].get<std::string>()) << extracted;
    EXPECT_EQ(fs::file_size(extracted), file["size"].get<std::uint64_t>());
  }
}

TEST(ContainerInterop, PythonRebuildsSignedBytesAndRootAndOpensslVerifies) {
  Fixture f;
  const auto check = run_tool("/usr/bin/python3", {tool("container_check.py").string(), f.container.string(), f.dir.string()});
  ASSERT_EQ(check.exit_code, 0) << check.standard_error;
  const Json result = Json::parse(check.standard_output);
  EXPECT_EQ(result["merkle_root_recorded"], *f.summary.merkle_root);
  EXPECT_EQ(result["merkle_root_recomputed"], *f.summary.merkle_root);
  EXPECT_EQ(result["leaf_count_recorded"], 3);
  EXPECT_EQ(result["fingerprint_recomputed"], f.summary.key_fingerprint);
  EXPECT_EQ(result["fingerprint_recorded"], f.summary.key_fingerprint);
  // Every member carries the UTF-8 name flag (bit 11), deflate (8) and one time.
  std::set<std::string> times;
  for (const auto& member : result["members"]) {
    EXPECT_EQ(member["method"], 8) << member["name"];
    EXPECT_NE(member["flags"].get<int>() & 0x800, 0) << member["name"];
    times.insert(member["date_time"].dump());
  }
  EXPECT_EQ(times.size(), 1u);

  const std::vector<std::string> verify{"pkeyutl", "-verify", "-pubin", "-inkey", (f.dir / "pubkey.pem").string(), "-rawin",
                                        "-sigfile", (f.dir / "signature.bin").string(), "-in"};
  auto good = verify;
  good.push_back((f.dir / "signed.bin").string());
  const auto accepted = run_tool("/usr/bin/openssl", good);
  EXPECT_EQ(accepted.exit_code, 0) << accepted.standard_output << accepted.standard_error;
  EXPECT_NE(accepted.standard_output.find("Signature Verified Successfully"), std::string::npos);

  std::string tampered = read_text(f.dir / "signed.bin");
  tampered[tampered.find("Report")] = 'r';
  write_text(f.dir / "tampered.bin", tampered);
  auto bad = verify;
  bad.push_back((f.dir / "tampered.bin").string());
  EXPECT_NE(run_tool("/usr/bin/openssl", bad).exit_code, 0);
}

TEST(ContainerInterop, VerifierGivesTheVerdictOfEachTampering) {
  Fixture f;
  const Json manifest = f.manifest();
  const std::string fp = f.summary.key_fingerprint;
  const std::string root = *f.summary.merkle_root;
  const std::string signed_status = "signature valid (key " + fp + ")";
  const std::string a0 = manifest["files"][0]["arcname"], a1 = manifest["files"][1]["arcname"],
                    a2 = manifest["files"][2]["arcname"];
  const std::string h0 = manifest["files"][0]["sha256"];
  // The roots of the file list with its first two entries swapped, and without an entry.
  const std::vector<std::pair<std::string, std::string>> swapped = {
      {a1, manifest["files"][1]["sha256"]}, {a0, h0}, {a2, manifest["files"][2]["sha256"]}};
  const std::string swapped_root = *compute_merkle_root(swapped);
  const auto other_key = SigningKey::from_seed(Ed25519Seed{1});
  const std::string other_pubkey = encode_base64((*other_key)->public_key());
  const Json unsign = Json::array({"del", {"manifest_signature"}});
  const auto upper = [](std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  // The neutral element: 32 bytes that decode but are of small order, which no key may be.
  std::vector<std::uint8_t> neutral(32, 0);
  neutral[0] = 1;
  const std::string identity_point = encode_base64(neutral);

  const struct {
    const char* name;
    Json edits;
    std::string verdict;
  } cases[] = {
      {"untouched", Json::array(),
       "OK: " + signed_status + "; 3 files match their recorded hashes; merkle root " + root + " recomputed and matches"},
      {"data byte changed", Json::array({Json::array({"flip", a1})}),
       "FAILED: " + signed_status + "; 2 files matched, 1 problems: " + a1 + ": hash mismatch"},
      {"manifest byte changed", Json::array({Json::array({"manifest_replace", h0.substr(0, 8), "00000000"})}),
       "FAILED: manifest signature invalid - signature does not verify over the manifest"},
      {"signature removed", Json::array({unsign}),
       "OK: unsigned; 3 files match their recorded hashes; merkle root " + root + " recomputed and matches"},
      {"signature null", Json::array({Json::array({"set", {"manifest_signature"}, nullptr})}),
       "OK: unsigned; 3 files match their recorded hashes; merkle root " + root + " recomputed and matches"},
      {"signature a number", Json::array({Json::array({"set", {"manifest_signature"}, 7})}),
       "OK: unsigned; 3 files match their recorded hashes; merkle root " + root + " recomputed and matches"},
      {"other key, fingerprint kept", Json::array({Json::array({"set", {"operator_pubkey"}, other_pubkey})}),
       "FAILED: manifest signature invalid - operator_pubkey_fp does not match operator_pubkey"},
      {"other key, fingerprint removed",
       Json::array({Json::array({"set", {"operator_pubkey"}, other_pubkey}), Json::array({"del", {"operator_pubkey_fp"}})}),
       "FAILED: manifest signature invalid - signature does not verify over the manifest"},
      {"upper-case fingerprint", Json::array({Json::array({"manifest_replace", fp, upper(fp)})}),
       "FAILED: manifest signature invalid - operator_pubkey_fp does not match operator_pubkey"},
      {"key without padding", Json::array({Json::array({"unpad", "operator_pubkey"})}),
       "FAILED: manifest signature invalid - operator_pubkey is not base64"},
      {"signature without padding", Json::array({Json::array({"unpad", "manifest_signature"})}),
       "FAILED: manifest signature invalid - manifest_signature is not base64"},
      {"no key", Json::array({Json::array({"del", {"operator_pubkey"}})}),
       "FAILED: manifest signature invalid - signature present but no operator_pubkey"},
      {"short key", Json::array({Json::array({"set", {"operator_pubkey"}, "AAAA"})}),
       "FAILED: manifest signature invalid - operator_pubkey is not 32 bytes"},
      {"key not a point", Json::array({Json::array({"set", {"operator_pubkey"}, identity_point})}),
       "FAILED: manifest signature invalid - operator_pubkey is not a valid key"},
      {"short signature", Json::array({Json::array({"set", {"manifest_signature"}, "AAAA"})}),
       "FAILED: manifest signature invalid - manifest_signature is not 64 bytes"},
      {"data member deleted", Json::array({Json::array({"drop", a2})}),
       "FAILED: " + signed_status + "; 2 files matched, 1 problems: " + a2 + ": listed in the manifest but not in the archive"},
      {"extra member", Json::array({Json::array({"add", "data/99_extra.txt", "not listed"})}),
       "OK: " + signed_status + "; 3 files match their recorded hashes; merkle root " + root + " recomputed and matches"},
      {"entry without sha256", Json::array({unsign, Json::array({"del", {"files", 1, "sha256"}})}),
       "FAILED: unsigned; 2 files matched, 2 problems: malformed manifest entry; "
       "merkle root present but the file list could not be read"},
      {"entry not an object", Json::array({unsign, Json::array({"set", {"files", 0}, "x"}), Json::array({"del", {"merkle"}})}),
       "FAILED: unsigned; 2 files matched, 1 problems: malformed manifest entry"},
      {"third entry mismatched",
       Json::array({unsign, Json::array({"set", {"files", 2, "sha256"}, std::string(64, '0')}), Json::array({"del", {"merkle"}})}),
       "FAILED: unsigned; 2 files matched, 1 problems: " + a2 + ": hash mismatch"},
      {"upper-case recorded hash",
       Json::array({unsign, Json::array({"set", {"files", 0, "sha256"}, upper(h0)}), Json::array({"del", {"merkle"}})}),
       "FAILED: unsigned; 2 files matched, 1 problems: " + a0 + ": hash mismatch"},
      {"no files, no merkle", Json::array({unsign, Json::array({"set", {"files"}, Json::array()}), Json::array({"del", {"merkle"}})}),
       "OK: unsigned; 0 files match their recorded hashes; no merkle root in this manifest"},
      {"no files, a merkle root", Json::array({unsign, Json::array({"set", {"files"}, Json::array()})}),
       "FAILED: unsigned; 0 files matched, 1 problems: merkle root present but the file list could not be read"},
      {"entries swapped", Json::array({unsign, Json::array({"swap_files", 0, 1})}),
       "FAILED: unsigned; 3 files matched, 1 problems: merkle root disagrees with the file list: manifest says " + root +
           ", the files give " + swapped_root},
      {"merkle root not a string", Json::array({unsign, Json::array({"set", {"merkle", "root"}, 5})}),
       "OK: unsigned; 3 files match their recorded hashes; no merkle root in this manifest"},
      {"no files array", Json::array({unsign, Json::array({"del", {"files"}})}), "FAILED: manifest has no files array"},
      {"files not an array", Json::array({unsign, Json::array({"set", {"files"}, Json::object()})}),
       "FAILED: manifest has no files array"},
      {"manifest missing", Json::array({Json::array({"drop", "manifest.json"})}), "FAILED: no manifest.json in this container"},
      {"manifest in another case", Json::array({Json::array({"rename", "manifest.json", "Manifest.json"})}),
       "FAILED: no manifest.json in this container"},
      {"manifest not JSON", Json::array({Json::array({"manifest_text", "{not json"})}),
       "FAILED: manifest signature invalid - manifest is not valid JSON"},
      {"manifest an array", Json::array({Json::array({"manifest_text", "[1,2]"})}),
       "FAILED: manifest signature invalid - manifest is not a JSON object"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path tampered = f.dir / ("tampered" + std::to_string(n++) + ".zip");
    const auto rewrite =
        run_tool("/usr/bin/python3", {tool("tamper.py").string(), f.container.string(), tampered.string(), c.edits.dump()});
    ASSERT_EQ(rewrite.exit_code, 0) << c.name << ": " << rewrite.standard_error;
    EXPECT_EQ(verify_container(tampered), c.verdict) << c.name;
  }

  // Not a ZIP, and no file at all.
  write_text(f.dir / "plain.txt", "just text, no archive here");
  EXPECT_EQ(verify_container(f.dir / "plain.txt"), "FAILED: not a readable ZIP container");
  EXPECT_EQ(verify_container(f.dir / "missing.zip"), "FAILED: cannot open " + (f.dir / "missing.zip").string());
}

}  // namespace
