// The container's manifest forms, Merkle tree, guide texts, writer and verifier, checked against
// hashes computed here from the stated constructions and against archives read back by the ZIP
// reader.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "custody/container.hpp"
#include "custody_test_support.hpp"
#include "shared/format.hpp"
#include "shared/zip/crc32.hpp"
#include "shared/zip/reader.hpp"
#include "shared/zip/source.hpp"
#include "shared/zip/writer.hpp"
#include "support/temp_env.hpp"
#include "support/zip_builder.hpp"

namespace {

using namespace custody;
using custody_test::read_text;
using custody_test::write_text;
using shared::Json;
namespace fs = std::filesystem;

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string raw(const shared::Sha256Digest& d) { return {d.begin(), d.end()}; }
std::string leaf(const std::string& arcname, const std::string& hex) {
  return raw(shared::sha256(std::string(1, '\0') + arcname + "\n" + hex));
}
std::string node(const std::string& left, const std::string& right) { return raw(shared::sha256("\x01" + left + right)); }
std::string hex(const std::string& digest) {
  return shared::format_hex_lower({reinterpret_cast<const std::uint8_t*>(digest.data()), digest.size()});
}

const SigningKey& test_key() {
  static const auto key = [] {
    Ed25519Seed seed{};
    seed.fill(7);
    auto made = SigningKey::from_seed(seed);
    return std::move(made.value());
  }();
  return *key;
}

TEST(ContainerMerkle, RootFollowsTheStatedTree) {
  const std::string h(64, 'a');
  Pairs five;
  std::vector<std::string> leaves;
  for (int i = 0; i < 5; ++i) {
    five.emplace_back("data/0" + std::to_string(i) + "_f", h);
    leaves.push_back(leaf(five.back().first, h));
  }
  EXPECT_EQ(compute_merkle_root(Pairs{}), std::nullopt);
  EXPECT_EQ(compute_merkle_root(Pairs(five.begin(), five.begin() + 1)), hex(leaves[0]));
  EXPECT_EQ(compute_merkle_root(Pairs(five.begin(), five.begin() + 3)),
            hex(node(node(leaves[0], leaves[1]), leaves[2])));
  EXPECT_EQ(compute_merkle_root(five),
            hex(node(node(node(leaves[0], leaves[1]), node(leaves[2], leaves[3])), leaves[4])));
}

TEST(ContainerMerkle, NameHashAndOrderAllEnterTheRoot) {
  const Pairs base = {{"data/00_a", std::string(64, '1')}, {"data/01_b", std::string(64, '2')}};
  const auto root = compute_merkle_root(base);
  Pairs renamed = base, rehashed = base, swapped = {base[1], base[0]};
  renamed[0].first = "data/00_c";
  rehashed[1].second = std::string(64, '3');
  // The odd node is carried up, not duplicated: three leaves never share a root with four.
  Pairs duplicated_last = {base[0], base[1], base[1], base[1]};
  Pairs three = {base[0], base[1], base[1]};
  for (const auto& other : {renamed, rehashed, swapped}) EXPECT_NE(compute_merkle_root(other), root);
  EXPECT_NE(compute_merkle_root(three), compute_merkle_root(duplicated_last));
  EXPECT_EQ(compute_merkle_root(Pairs{{"data/00_é", "x"}}), hex(leaf("data/00_\xC3\xA9", "x")));
}

TEST(ContainerJson, SigningBytesAreCanonicalCompactAndWithoutTheSignature) {
  const auto bytes = [](std::string_view text) { return *manifest_signing_bytes(*shared::parse_json_strict(text)); };
  const std::string canonical = bytes(R"({"b":1,"a":{"z":[{"y":true,"x":null}],"B":"\u00e9"},"manifest_signature":"s"})");
  EXPECT_EQ(canonical, R"({"a":{"B":"é","z":[{"x":null,"y":true}]},"b":1})");
  // Member order, white space, the escape form of a character and the signature itself play no part.
  EXPECT_EQ(bytes("{ \"a\" : { \"z\" : [ { \"x\":null, \"y\":true } ], \"B\":\"é\" },\n \"b\" : 1 }"), canonical);
  EXPECT_EQ(bytes(R"({"merkle":{"root":"r","leaf_count":2,"algorithm":"x"}})"),
            R"({"merkle":{"algorithm":"x","leaf_count":2,"root":"r"}})");
  // Keys compare as unsigned UTF-8 bytes: upper case before lower case, non-ASCII after both.
  EXPECT_EQ(bytes(R"({"é":1,"z":2,"Z":3,"zz":4})"), R"({"Z":3,"z":2,"zz":4,"é":1})");
  // Only the top-level signature is removed.
  EXPECT_EQ(bytes(R"({"n":{"manifest_signature":1}})"), R"({"n":{"manifest_signature":1}})");
  EXPECT_NE(bytes(R"({"created_utc":"2024-01-01T00:00:00+00:00"})"), bytes(R"({"created_utc":"2024-01-01T00:00:01+00:00"})"));
  // Escapes: the short forms, \u00xx for other controls, everything else (solidus, DEL, non-ASCII) raw.
  EXPECT_EQ(bytes(R"(["\"\\\b\f\n\r\t\u0001\u001f/\u007f\u00e9\ud83d\ude00"])"),
            "[\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f/\x7f\xC3\xA9\xF0\x9F\x98\x80\"]");

  Json not_utf8 = Json::object();
  not_utf8["path"] = std::string("\xFF");
  EXPECT_FALSE(manifest_signing_bytes(not_utf8).ok());
}

TEST(ContainerJson, FingerprintIsTheFirstHalfOfTheKeyHash) {
  const auto& key = test_key().public_key();
  const std::string full = shared::format_sha256_hex(shared::sha256(key));
  EXPECT_EQ(container_key_fingerprint(key), full.substr(0, 32));
}

TEST(ContainerArcname, NumberedAndSanitisedNames) {
  const struct {
    std::size_t position;
    fs::path path;
    const char* arcname;
  } cases[] = {
      {0, "/out/report.html", "data/00_report.html"},
      {7, "rel/x.csv", "data/07_x.csv"},
      {100, "/a/b", "data/100_b"},
      {3, "/out/back\\slash.txt", "data/03_back_slash.txt"},
      {1, "/out/folder/", "data/01_artifact"},
      {2, "/out/\xFF.bin", "data/02_artifact"},
      {4, "/out/Übersicht.pdf", "data/04_Übersicht.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(make_container_arcname(c.position, c.path), c.arcname) << c.path;
}

ContainerRequest request_for(std::vector<ContainerArtifact> artifacts, std::string source = "/cases/mail.nsf") {
  return {"0123456789ab", std::move(source), std::string(64, 'e'), "1.2.89", std::move(artifacts), &test_key()};
}

std::vector<std::string> crlf_split(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

TEST(ContainerGuides, SectionsFollowTheRootAndEveryLineEndsInCrLf) {
  const std::string root(64, 'f');
  const auto request = request_for({}, "/cases/ünï.nsf");
  for (const auto& merkle_root : {std::optional<std::string>(root), std::optional<std::string>()}) {
    const std::string readme = render_container_readme("2024-05-01T09:15:02.250+00:00", request, merkle_root);
    const std::string guide = render_how_to_verify(request, merkle_root);
    for (const auto* text : {&readme, &guide}) {
      ASSERT_TRUE(text->ends_with("\r\n"));
      for (std::size_t lf = text->find('\n'); lf != std::string::npos; lf = text->find('\n', lf + 1)) {
        ASSERT_EQ((*text)[lf - 1], '\r');
      }
    }
    const auto readme_lines = crlf_split(readme);
    const auto guide_lines = crlf_split(guide);
    EXPECT_EQ(readme_lines[3], "Created (UTC):   2024-05-01T09:15:02.250+00:00");
    EXPECT_EQ(readme_lines[4], "Produced by:     tarnwick-rid-azorad 1.2.89");
    EXPECT_EQ(readme_lines[5], "Source database: /cases/ünï.nsf");
    EXPECT_EQ(readme_lines[6], "Source SHA-256:  " + std::string(64, 'e'));
    const auto has = [](const std::vector<std::string>& lines, const std::string& line) {
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has(guide_lines, "     /cases/ünï.nsf"));
    if (merkle_root) {
      EXPECT_EQ(readme_lines[8], "Merkle root:     " + root);
      EXPECT_TRUE(has(guide_lines, "2. CHECK THE MERKLE ROOT"));
      EXPECT_TRUE(has(guide_lines, "     " + root));
      EXPECT_TRUE(has(guide_lines, "3. CHECK THE SOURCE DATABASE"));
      EXPECT_TRUE(has(guide_lines, "4. CHECK THE MANIFEST SIGNATURE"));
    } else {
      EXPECT_EQ(readme_lines[8], "Merkle root:     none - this container holds no artifact files.");
      EXPECT_EQ(readme_lines[9], "");
      EXPECT_EQ(readme_lines[10], "CONTENTS");
      EXPECT_FALSE(has(guide_lines, "2. CHECK THE MERKLE ROOT"));
      EXPECT_TRUE(has(guide_lines, "2. CHECK THE SOURCE DATABASE"));
      EXPECT_TRUE(has(guide_lines, "3. CHECK THE MANIFEST SIGNATURE"));
    }
    EXPECT_EQ(readme_lines.back(), "evidence file to confirm this bundle describes that database.");
    EXPECT_EQ(guide_lines.back(), "   other containers from the same examiner, not as proof of identity.");
  }
}

TEST(ContainerGuides, LineBreaksInTheEvidencePathStartNoLine) {
  const auto request = request_for({}, "/cases/x\r\nSource SHA-256:  forged\ntab\there\x7f\u2028.nsf");
  const auto readme = crlf_split(render_container_readme("t", request, std::nullopt));
  const auto guide = crlf_split(render_how_to_verify(request, std::nullopt));
  EXPECT_EQ(readme[5], "Source database: /cases/x␍␊Source SHA-256:  forged␊tab␉here␡\uFFFD.nsf");
  EXPECT_EQ(readme.size(), crlf_split(render_container_readme("t", request_for({}), std::nullopt)).size());
  EXPECT_EQ(guide.size(), crlf_split(render_how_to_verify(request_for({}), std::nullopt)).size());
}

struct Workspace {
  test_support::ScratchHome home;
  fs::path dir = home.root() / "work";
  fs::path file(const std::string& name, const std::string& content) {
    write_text(dir / name, content);
    return dir / name;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

ContainerClock fixed_clock() {
  return [] { return std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + std::chrono::hours(9) +
                     std::chrono::minutes(15) + std::chrono::milliseconds(2250); };
}

struct ReadBack {
  std::vector<shared::zip::Entry> entries;
  Json manifest;
};

ReadBack read_back(const fs::path& path) {
  auto archive = shared::zip::Archive::open(*shared::zip::open_file_source(path));
  EXPECT_TRUE(archive.ok());
  if (!archive.ok()) return {};
  const auto manifest = shared::zip::read_member(*archive, *archive->find("manifest.json"), 1 << 20);
  return {archive->entries(), *shared::parse_json_strict(*manifest)};
}

TEST(ContainerWriter, WritesTheLayoutAndVerifies) {
  Workspace ws;
  const auto a = ws.file("report.html", "<html>report</html>");
  const auto b = ws.file("segment.log", std::string(200000, 'x'));
  auto request = request_for({{"data/00_report.html", a, ArtifactKind::Report},
                              {"data/01_segment.log", b, ArtifactKind::Log},
                              {"data/02_report.html", a, ArtifactKind::Report}});
  const fs::path out = ws.dir / "bundle.zip";
  const auto summary = write_container(out, request, fixed_clock());
  ASSERT_TRUE(summary.ok()) << summary.error();

  const auto back = read_back(out);
  std::vector<std::string> names;
  for (const auto& entry : back.entries) {
    names.push_back(entry.name);
    EXPECT_EQ(entry.method, 8);
    EXPECT_TRUE(entry.utf8_name());
    EXPECT_EQ(entry.dos_date, (2024 - 1980) << 9 | 5 << 5 | 1);
    EXPECT_EQ(entry.dos_time, 9 << 11 | 15 << 5 | 1);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"README.txt", "manifest.json", "HOW_TO_VERIFY.txt", "data/00_report.html",
                                             "data/01_segment.log", "data/02_report.html"}));

  const Json& m = back.manifest;
  std::vector<std::string> keys;
  for (const auto& [key, value] : m.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "session_id", "created_utc", "product", "source", "files", "merkle",
                                            "operator_pubkey", "operator_pubkey_fp", "manifest_signature"}));
  EXPECT_EQ(m["schema"], "tarnwick-verifiable-container/v1");
  EXPECT_EQ(m["created_utc"], "2024-05-01T09:15:02.250+00:00");
  EXPECT_EQ(m["product"], (Json{{"id", "tarnwick-rid-azorad"}, {"version", "1.2.89"}}));
  EXPECT_EQ(m["source"], (Json{{"path", "/cases/mail.nsf"}, {"sha256", std::string(64, 'e')}}));
  const std::string hash_a = shared::format_sha256_hex(shared::sha256("<html>report</html>"));
  EXPECT_EQ(m["files"][0], (Json{{"arcname", "data/00_report.html"}, {"kind", "Report"}, {"sha256", hash_a}, {"size", 19}}));
  EXPECT_EQ(m["files"][2]["sha256"], hash_a);
  EXPECT_EQ(m["files"][1]["kind"], "Log");
  EXPECT_EQ(m["merkle"]["leaf_count"], 3);
  EXPECT_EQ(m["merkle"]["root"], *summary->merkle_root);
  EXPECT_EQ(m["operator_pubkey"].get<std::string>().size(), 44u);
  EXPECT_EQ(m["manifest_signature"].get<std::string>().size(), 88u);
  EXPECT_EQ(m["operator_pubkey_fp"], test_key().fingerprint());

  EXPECT_EQ(summary->file_count, 3u);
  EXPECT_EQ(summary->byte_size, fs::file_size(out));
  EXPECT_EQ(summary->key_fingerprint, test_key().fingerprint());
  EXPECT_EQ(verify_container(out), "OK: signature valid (key " + test_key().fingerprint() + "); 3 files match their recorded hashes; merkle root " +
                                       *summary->merkle_root + " recomputed and matches");
  // The manifest file is the two-blank pretty form without a final line feed.
  auto archive = shared::zip::Archive::open(*shared::zip::open_file_source(out));
  const auto text = *shared::zip::read_member(*archive, 1, 1 << 20);
  EXPECT_TRUE(text.starts_with("{\n  \"schema\": \"tarnwick-verifiable-container/v1\",\n"));
  EXPECT_TRUE(text.ends_with("\n}"));
  EXPECT_EQ(ws.names(), (std::vector<std::string>{"bundle.zip", "report.html", "segment.log"}));

  // Another run of the same request: same rows and root, another time and signature.
  const auto again = write_container(ws.dir / "again.zip", request);
  ASSERT_TRUE(again.ok());
  const auto other = read_back(ws.dir / "again.zip").manifest;
  EXPECT_EQ(other["files"], m["files"]);
  EXPECT_EQ(other["merkle"], m["merkle"]);
  EXPECT_NE(other["created_utc"], m["created_utc"]);
  EXPECT_NE(other["manifest_signature"], m["manifest_signature"]);
}

TEST(ContainerWriter, NoArtifactsStillSignedWithoutMerkle) {
  Workspace ws;
  fs::create_directories(ws.dir);
  const auto summary = write_container(ws.dir / "empty.zip", request_for({}));
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_EQ(summary->file_count, 0u);
  EXPECT_EQ(summary->merkle_root, std::nullopt);
  const auto back = read_back(ws.dir / "empty.zip");
  EXPECT_EQ(back.entries.size(), 3u);
  EXPECT_EQ(back.manifest["files"], Json::array());
  EXPECT_FALSE(back.manifest.contains("merkle"));
  EXPECT_EQ(verify_container(ws.dir / "empty.zip"),
            "OK: signature valid (key " + test_key().fingerprint() + "); 0 files match their recorded hashes; no merkle root in this manifest");
}

// Every failure leaves the target as it was (absent, or the earlier file) and no temporary file.
TEST(ContainerWriter, FailuresLeaveNothingBehind) {
  Workspace ws;
  const auto a = ws.file("a.txt", "alpha");
  const auto evidence = ws.file("mail.nsf", "evidence bytes");
  const auto earlier = ws.file("earlier.zip", "an earlier container");
  const fs::path missing = ws.dir / "gone.txt";

  const struct {
    const char* name;
    fs::path target;
    ContainerRequest request;
    std::string error_start;
    std::string error_part;
  } cases[] = {
      {"missing artifact", ws.dir / "out.zip", request_for({{"data/00_gone.txt", missing, ArtifactKind::Report}}),
       "read " + missing.string() + ": ", "No such file"},
      {"missing folder", ws.dir / "nope" / "out.zip", request_for({{"data/00_a.txt", a, ArtifactKind::Report}}),
       "create " + (ws.dir / "nope" / "out.zip").string() + ": ", "No such file"},
      {"duplicate arcname", earlier,
       request_for({{"data/00_a.txt", a, ArtifactKind::Report}, {"data/00_a.txt", a, ArtifactKind::Report}}),
       "invalid Zip archive: ", "Duplicate filename"},
      {"target is an artifact", a, request_for({{"data/00_a.txt", a, ArtifactKind::Report}}),
       "create " + a.string() + ": ", "it is the included file " + a.string()},
      {"target is the evidence", evidence, request_for({}, evidence.string()), "create " + evidence.string() + ": ",
       "it is the evidence file"},
  };
  for (const auto& c : cases) {
    const auto before = ws.names();
    const auto result = write_container(c.target, c.request);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << c.name << ": " << result.error();
    EXPECT_NE(result.error().find(c.error_part), std::string::npos) << c.name << ": " << result.error();
    EXPECT_EQ(ws.names(), before) << c.name;
  }
  EXPECT_EQ(read_text(a), "alpha");
  EXPECT_EQ(read_text(evidence), "evidence bytes");
  EXPECT_EQ(read_text(earlier), "an earlier container");

  // A target that names an unrelated existing file is replaced.
  ASSERT_TRUE(write_container(earlier, request_for({{"data/00_a.txt", a, ArtifactKind::Report}})).ok());
  EXPECT_TRUE(read_text(earlier).starts_with("PK\x03\x04"));
}

TEST(ContainerWriter, ArtifactChangedAfterHashingFailsTheWrite) {
  Workspace ws;
  const auto a = ws.file("a.txt", "first content");
  const auto earlier = ws.file("out.zip", "kept");
  // The writer reads the clock once before hashing and once when the archive starts: change the
  // file between the two.
  int calls = 0;
  const ContainerClock clock = [&] {
    if (++calls == 2) write_text(a, "other content");
    return std::chrono::system_clock::now();
  };
  const auto result = write_container(earlier, request_for({{"data/00_a.txt", a, ArtifactKind::Report}}), clock);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "copy " + a.string() + ": the file changed after it was hashed; no container was written");
  EXPECT_EQ(read_text(earlier), "kept");
  EXPECT_EQ(ws.names(), (std::vector<std::string>{"a.txt", "out.zip"}));
}

// Hostile archives: nothing is read without bound and nothing crashes.
TEST(ContainerVerifier, HostileArchivesGetAVerdict) {
  Workspace ws;
  fs::create_directories(ws.dir);
  const auto zip_of = [&](const std::string& name, const std::vector<std::pair<std::string, std::string>>& members) {
    std::ofstream out(ws.dir / name, std::ios::binary);
    shared::zip::StreamSink sink(out);
    shared::zip::Writer writer(sink, {});
    for (const auto& [member, content] : members) EXPECT_TRUE(writer.add_member(member, std::as_bytes(std::span(content))).ok());
    EXPECT_TRUE(writer.finish().ok());
    return ws.dir / name;
  };
  // A manifest over the cap deflates to a few kilobytes but is refused before it is held whole.
  std::string huge = "{\"files\":[]" + std::string(kMaxManifestBytes, ' ') + "}";
  EXPECT_EQ(verify_container(zip_of("huge.zip", {{"manifest.json", huge}})), "FAILED: manifest.json could not be read");
  huge.clear();
  EXPECT_EQ(verify_container(zip_of("deep.zip", {{"manifest.json", std::string(100000, '[') + std::string(100000, ']')}})),
            "FAILED: manifest signature invalid - manifest is not valid JSON");
  EXPECT_EQ(verify_container(zip_of("repeat.zip", {{"manifest.json", R"({"files":[],"files":[]})"}})),
            "FAILED: manifest signature invalid - manifest is not valid JSON");

  // Two members of one name: an extracting tool would keep the other one.
  const std::string manifest = R"({"files":[{"arcname":"data/00_a","sha256":")" +
                               shared::format_sha256_hex(shared::sha256("a")) + R"("}]})";
  std::vector<test_support::RawZipEntry> entries(3);
  entries[0].name = "manifest.json";
  entries[0].data = manifest;
  entries[1].name = entries[2].name = "data/00_a";
  entries[1].data = "a";
  entries[2].data = "b";
  for (auto& e : entries) {
    e.uncompressed_size = e.data.size();
    e.crc32 = shared::zip::crc32(std::as_bytes(std::span(e.data)));
  }
  write_text(ws.dir / "dup.zip", test_support::build_raw_zip(entries));
  EXPECT_EQ(verify_container(ws.dir / "dup.zip"), "FAILED: not a readable ZIP container");
}

}  // namespace
