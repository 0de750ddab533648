#include <gtest/gtest.h>

#include <functional>

#include "custody/custody_seal.hpp"
#include "custody/signing_key.hpp"
#include "custody_test_support.hpp"
#include "shared/format.hpp"

namespace {

using namespace custody;
using custody_test::BoundLog;
using custody_test::kEvidence;
using custody_test::line_value;
using custody_test::read_text;
using custody_test::write_text;

std::string replace_line(std::string text, const std::string& prefix, const std::string& replacement) {
  const std::size_t start = text.rfind("\n" + prefix) + 1;
  const std::size_t end = text.find('\n', start) + 1;
  return text.replace(start, end - start, replacement);
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string base64_of(std::size_t length, std::uint8_t fill) {
  return encode_base64(std::vector<std::uint8_t>(length, fill));
}

// A segment with two entries, sealed with the session key.
struct SealedSegment : BoundLog {
  std::string report;
  std::string bytes;
  SealedSegment() {
    append("MARK", "0x00000010", "unid one");
    append("SEARCH", "needle", "3 hits over 10 notes scanned");
    auto sealed = seal_custody_segment(log);
    if (sealed.ok()) report = *sealed;
    bytes = read_text(segment(1));
  }
};

TEST(CustodySeal, SealedSegmentVerifiesWithItsKeyAndSignedByteCount) {
  SealedSegment s;
  const auto key = session_signing_key();
  ASSERT_TRUE(key.ok());
  const std::size_t finalize_end = s.bytes.find('\n', s.bytes.find("FINALIZE at ")) + 1;
  EXPECT_NE(s.bytes.find("FINALIZE at ", 0), std::string::npos);
  const std::string block = s.bytes.substr(s.bytes.find("FINALIZE at "));
  const std::string fingerprint = line_value(s.bytes, "PUBKEY_FP: ").substr(0, 32);
  const std::string expected_block =
      "FINALIZE at " + block.substr(12, 24) + " by examiner\n" + "SIGNED_BYTES: " + std::to_string(finalize_end) +
      "\nPUBKEY_FP: " + fingerprint + ":" + encode_base64((*key)->public_key()) + "\nSIGNATURE: " +
      line_value(s.bytes, "SIGNATURE: ") + "\n# To verify: take the first SIGNED_BYTES bytes of this file, then run\n"
      "# ed25519 verify(pubkey=PUBKEY_FP, sig=SIGNATURE, msg=those_bytes).\n";
  EXPECT_EQ(block, expected_block);
  EXPECT_EQ(block[12 + 23], 'Z');  // the closing line's UTC time
  EXPECT_EQ(line_value(s.bytes, "SIGNATURE: ").size(), 88u);
  const auto verdict = verify_segment_seal(s.segment(1));
  ASSERT_TRUE(std::holds_alternative<seal_verdict::Valid>(verdict));
  const auto& valid = std::get<seal_verdict::Valid>(verdict);
  EXPECT_EQ(valid.fingerprint, (*key)->fingerprint());
  EXPECT_EQ(valid.signed_bytes, finalize_end);
  EXPECT_EQ(valid.entries_not_covered, 0u);
  EXPECT_EQ(s.report, "Sealed " + s.segment(1).string() + " - " + std::to_string(finalize_end) + " bytes signed, key " +
                          valid.fingerprint + ", signature " + line_value(s.bytes, "SIGNATURE: ").substr(0, 23) + "…");
}

TEST(CustodySeal, SealingASealedSegmentWritesNothingAndReportsTheSeal) {
  SealedSegment s;
  const auto again = seal_custody_segment(s.log);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, s.report);
  EXPECT_EQ(read_text(s.segment(1)), s.bytes);
}

TEST(CustodySeal, SealingNeedsABoundLogWithASegment) {
  test_support::ScratchHome home;
  CustodyLog log;
  EXPECT_EQ(seal_custody_segment(log).error(), "no evidence bound; nothing to finalize");
  log.evidence_sha256 = kEvidence;
  EXPECT_EQ(seal_custody_segment(log).error(), "log file does not exist; nothing to finalize");
}

// Each way of damaging a sealed segment gives its reason; the table follows the order in which
// the verifier checks, and each damage leaves every earlier check passing.
TEST(CustodySeal, TamperedSegmentsGiveEachInvalidReasonInOrder) {
  SealedSegment s;
  const std::string b = s.bytes;
  const std::string key = line_value(b, "PUBKEY_FP: ");
  const std::string fingerprint = key.substr(0, 32), key_text = key.substr(33);
  const std::string signed_line = "SIGNED_BYTES: " + line_value(b, "SIGNED_BYTES: ") + "\n";
  struct Case {
    std::string name;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"no PUBKEY_FP line", replace_line(b, "PUBKEY_FP: ", ""), "missing PUBKEY_FP line"},
      {"PUBKEY_FP after SIGNATURE",
       replace_line(replace_line(b, "PUBKEY_FP: ", ""), "SIGNATURE: ",
                    "SIGNATURE: " + line_value(b, "SIGNATURE: ") + "\nPUBKEY_FP: " + key + "\n"),
       "missing PUBKEY_FP line"},
      {"no SIGNED_BYTES line", replace_line(b, "SIGNED_BYTES: ", ""), "missing SIGNED_BYTES line"},
      {"negative count", replace_line(b, "SIGNED_BYTES: ", "SIGNED_BYTES: -1\n"), "SIGNED_BYTES not a number"},
      {"empty count", replace_line(b, "SIGNED_BYTES: ", "SIGNED_BYTES: \n"), "SIGNED_BYTES not a number"},
      {"count above 2^64-1", replace_line(b, "SIGNED_BYTES: ", "SIGNED_BYTES: 18446744073709551616\n"),
       "SIGNED_BYTES not a number"},
      {"count past the end", replace_line(b, "SIGNED_BYTES: ", "SIGNED_BYTES: 99999\n"),
       "SIGNED_BYTES exceeds file length"},
      {"no inline key", replace_line(b, "PUBKEY_FP: ", "PUBKEY_FP: " + fingerprint + "\n"), "missing inline pubkey"},
      {"key without padding",
       replace_line(b, "PUBKEY_FP: ", "PUBKEY_FP: " + fingerprint + ":" + key_text.substr(0, 43) + "\n"),
       "pubkey is not base64"},
      {"key of 31 bytes", replace_line(b, "PUBKEY_FP: ", "PUBKEY_FP: " + fingerprint + ":" + base64_of(31, 7) + "\n"),
       "pubkey is not 32 bytes"},
      {"key off the curve",
       replace_line(b, "PUBKEY_FP: ", "PUBKEY_FP: " + fingerprint + ":" + base64_of(32, 0xFF) + "\n"),
       "pubkey is not a valid point"},
      {"fingerprint in upper case", replace_line(b, "PUBKEY_FP: ", "PUBKEY_FP: " + upper(fingerprint) + ":" + key_text + "\n"),
       "PUBKEY_FP does not match the embedded public key"},
      {"signature not base64", replace_line(b, "SIGNATURE: ", "SIGNATURE: !!!!\n"), "signature is not base64"},
      {"signature of 63 bytes", replace_line(b, "SIGNATURE: ", "SIGNATURE: " + base64_of(63, 1) + "\n"),
       "signature is not 64 bytes"},
      {"entry changed", std::string(b).replace(b.find("unid one"), 8, "unid two"),
       "signature does not verify over the signed bytes"},
      {"closing line changed", std::string(b).replace(b.find(" by examiner"), 12, " by somebody"),
       "signature does not verify over the signed bytes"},
  };
  for (const auto& c : cases) {
    const auto verdict = verify_seal_bytes(c.bytes);
    ASSERT_TRUE(std::holds_alternative<seal_verdict::Invalid>(verdict)) << c.name;
    EXPECT_EQ(std::get<seal_verdict::Invalid>(verdict).reason, c.reason) << c.name;
  }
  // A leading plus sign reads as the number after it.
  const auto plus = verify_seal_bytes(replace_line(b, "SIGNED_BYTES: ", "SIGNED_BYTES: +" + signed_line.substr(14)));
  EXPECT_TRUE(std::holds_alternative<seal_verdict::Valid>(plus));
  EXPECT_TRUE(std::holds_alternative<seal_verdict::NotSealed>(verify_seal_bytes("")));
  EXPECT_TRUE(std::holds_alternative<seal_verdict::NotSealed>(verify_seal_bytes("t\ts\tA\th\te\tp\t\t\n")));
  EXPECT_TRUE(std::holds_alternative<seal_verdict::Unreadable>(verify_segment_seal(custody_log_folder() / "absent.log")));
}

TEST(CustodySeal, EntriesAfterTheSealAreNeverShownAsCovered) {
  SealedSegment s;
  write_text(s.segment(1), s.bytes + "2026-03-04T05:06:08.000Z\t0123456789ab\tMARK\texaminer\te\tp\tlate\t\n");
  const auto verdict = verify_segment_seal(s.segment(1));
  ASSERT_TRUE(std::holds_alternative<seal_verdict::Valid>(verdict));
  EXPECT_EQ(std::get<seal_verdict::Valid>(verdict).entries_not_covered, 1u);
  const auto summaries = summarize_custody_segments({s.segment(1)});
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].verdict, "signature valid (key " + std::get<seal_verdict::Valid>(verdict).fingerprint +
                                      "); 1 entries after the signed bytes are NOT COVERED by this seal");
  EXPECT_EQ(summaries[0].actions, 4u);  // OPEN_FILE, MARK, SEARCH and the late entry
}

TEST(CustodySeal, SummariesGiveVerdictHashCountAndToken) {
  SealedSegment s;
  s.append("UNMARK");
  std::filesystem::create_directories(s.segment(2).string() + ".tsr");  // a folder is not a token
  write_text(s.segment(1).string() + ".tsr", "DER");
  const auto summaries = summarize_custody_segments({s.segment(1), s.segment(2), s.segment(3)});
  ASSERT_EQ(summaries.size(), 2u);
  const auto key = session_signing_key();
  EXPECT_EQ(summaries[0].file_name, kEvidence + ".log");
  EXPECT_EQ(summaries[0].verdict, "signature valid (key " + (*key)->fingerprint() + ")");
  EXPECT_EQ(summaries[0].sha256, shared::format_sha256_hex(shared::sha256(s.bytes)));
  EXPECT_EQ(summaries[0].token, kEvidence + ".log.tsr (3 bytes)");
  EXPECT_EQ(summaries[0].actions, 3u);
  EXPECT_TRUE(summaries[0].sealed);
  EXPECT_EQ(summaries[1].verdict, "not sealed");
  EXPECT_EQ(summaries[1].token, std::nullopt);
  EXPECT_EQ(summaries[1].actions, 1u);
  EXPECT_FALSE(summaries[1].sealed);

  write_text(s.segment(1), std::string(s.bytes).replace(s.bytes.find("unid one"), 8, "unid two"));
  EXPECT_EQ(summarize_custody_segments({s.segment(1)})[0].verdict,
            "SIGNATURE INVALID - signature does not verify over the signed bytes");
}

// A chain of three sealed segments, then one kind of damage per case.
TEST(CustodySeal, BrokenChainsAreReported) {
  const std::string h = kEvidence;
  struct Case {
    std::string name;
    std::function<void(const BoundLog&)> damage;
    std::vector<std::string> chain_verdicts;  // the CHAIN part of each listed segment's verdict
  } cases[] = {
      {"intact", [](const BoundLog&) {}, {"", "", ""}},
      {"PREV_SIGNATURE changed",
       [](const BoundLog& b) {
         const std::string text = read_text(b.segment(2));
         write_text(b.segment(2), replace_line("\n" + text, "# PREV_SIGNATURE: ", "# PREV_SIGNATURE: forged\n").substr(1));
       },
       {"", "; CHAIN INVALID - PREV_SIGNATURE does not match the seal of " + h + ".log", ""}},
      {"CONTINUES changed",
       [h](const BoundLog& b) {
         const std::string text = read_text(b.segment(3));
         write_text(b.segment(3), "# CONTINUES: other.log" + text.substr(text.find('\n')));
       },
       {"", "", "; CHAIN INVALID - its header does not continue " + h + ".2.log"}},
      {"middle segment missing", [](const BoundLog& b) { std::filesystem::remove(b.segment(2)); },
       {"; CHAIN INVALID - segment 2 is missing, so 1 later segment file(s) from segment 3 on are outside the chain"}},
      {"first segment missing", [](const BoundLog& b) { std::filesystem::remove(b.segment(1)); },
       {"; CHAIN INVALID - it continues " + h + ".log, which is missing", ""}},
  };
  for (const auto& c : cases) {
    BoundLog b;
    for (int n = 0; n < 3; ++n) {
      b.append("MARK");
      ASSERT_TRUE(seal_custody_segment(b.log).ok());
    }
    c.damage(b);
    const auto summaries = summarize_custody_segments(list_custody_segments(h));
    ASSERT_EQ(summaries.size(), c.chain_verdicts.size()) << c.name;
    for (std::size_t i = 0; i < summaries.size(); ++i) {
      const std::size_t at = summaries[i].verdict.find("; CHAIN");
      EXPECT_EQ(at == std::string::npos ? "" : summaries[i].verdict.substr(at), c.chain_verdicts[i]) << c.name << " " << i;
    }
  }
}

TEST(CustodySeal, LastLineWithPrefixStartsBeforeTheLimit) {
  const std::string text = "A: 1\nB: 2\nA: 3\nB: 4";
  EXPECT_EQ(find_last_line_with_prefix(text, "A: ", text.size()), 10u);
  EXPECT_EQ(find_last_line_with_prefix(text, "B: ", text.size()), 15u);
  EXPECT_EQ(find_last_line_with_prefix(text, "B: ", 10), 5u);
  EXPECT_EQ(find_last_line_with_prefix(text, "A: ", 10), 0u);
  EXPECT_EQ(find_last_line_with_prefix(text, "A: ", 0), std::nullopt);
  EXPECT_EQ(find_last_line_with_prefix(text, "C: ", text.size()), std::nullopt);
  EXPECT_EQ(line_at(text, 5), "B: 2");
  EXPECT_EQ(line_at(text, 15), "B: 4");
}

}  // namespace
