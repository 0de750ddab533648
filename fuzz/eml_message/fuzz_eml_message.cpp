// The EML builder over arbitrary header material: the input, split at zero bytes, gives the Subject,
// From, INetFrom, SendTo and CopyTo entries (split again at 0x01), Received and DKIM-Signature items,
// an attachment name and the body text of one Memo note in a synthetic database. Whatever they
// hold, every line of the message ends in CR LF, none holds a bare CR or LF, and none is longer than
// 998 octets.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "exports/eml.hpp"
#include "nsf/bdb.hpp"
#include "nsf/body.hpp"
#include "nsf/note.hpp"
#include "support/nsf_image.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

enum : std::uint16_t { kBody, kFile, kForm, kSubject, kFrom, kInetFrom, kSendTo, kCopyTo, kReceived, kDkim };

const std::vector<test_support::ItemName> kNames = {
    {"Body", 0, 1},     {"$FILE", 0, 3},    {"Form", 5, 0},     {"Subject", 5, 0},  {"From", 5, 0},
    {"INetFrom", 5, 0}, {"SendTo", 5, 1},   {"CopyTo", 5, 1},   {"Received", 5, 0}, {"DKIM-Signature", 5, 0},
};

constexpr std::size_t kFieldLimit = 4000;  // item values hold at most 64 KiB; keeps one run short

std::vector<std::string> split(std::string_view text, char at) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(at, start);
    out.emplace_back(text.substr(start, std::min(end == std::string_view::npos ? text.size() - start : end - start, kFieldLimit)));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

test_support::ItemSpec text_item(std::uint16_t id, const std::string& value) {
  return {id, 0x0004, test_support::text_value(value), std::nullopt};
}

test_support::ItemSpec list_item(std::uint16_t id, const std::vector<std::string>& entries) {
  return {id, 0x0004, test_support::text_list_value(entries), std::nullopt};
}

void check_lines(std::string_view message) {
  if (message.size() < 2 || !message.ends_with("\r\n")) std::abort();
  std::size_t start = 0;
  while (start < message.size()) {
    const std::size_t end = message.find("\r\n", start);
    if (end == std::string_view::npos) std::abort();
    const std::string_view line = message.substr(start, end - start);
    if (line.size() > 998 || line.find_first_of("\r\n") != std::string_view::npos) std::abort();
    start = end + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> fields = split(std::string_view(reinterpret_cast<const char*>(data), size), '\0');
  const auto field = [&](std::size_t i) { return i < fields.size() ? fields[i] : std::string(); };
  const std::string attachment_name = field(7);
  const Bytes attachment{1, 2, 3};
  std::vector<test_support::ItemSpec> items = {
      text_item(kForm, "Memo"),
      text_item(kSubject, field(0)),
      text_item(kFrom, field(1)),
      text_item(kInetFrom, field(2)),
      list_item(kSendTo, split(field(3), '\x01')),
      list_item(kCopyTo, split(field(4), '\x01')),
      text_item(kReceived, field(5)),
      text_item(kDkim, field(6)),
      {kBody, 0x0000, [&] {
         Bytes v = {0x01, 0x00};
         for (const Bytes& r : {test_support::cd_paragraph(), test_support::cd_text(field(8)),
                                test_support::cd_file_hotspot(attachment_name)}) {
           v.insert(v.end(), r.begin(), r.end());
         }
         return v;
       }(),
       std::nullopt},
      {kFile, 0x0006, test_support::file_object_value(0x2000, attachment_name, 3, 0), std::nullopt},
  };
  const Bytes image = test_support::build_legacy_database(
      20, {{0x104, 1, 0, 0, 0, 0, 0x10, std::move(items)}}, {{0x2000, attachment, std::nullopt}}, kNames);
  auto db = nsf::open_database(image);
  if (!db.ok()) return 0;
  auto notes = nsf::enumerate_notes(*db);
  if (!notes.ok()) return 0;
  std::vector<std::string> names;
  std::vector<std::uint8_t> kinds;
  if (auto block = nsf::read_bucket_descriptor_block(*db); block && block->has_value()) {
    names = (*block)->names;
    for (std::size_t id = 0; id < names.size(); ++id) {
      kinds.push_back(static_cast<std::uint8_t>(nsf::kind_from_name_descriptor(**block, static_cast<std::uint16_t>(id))));
    }
  }
  const exports::ItemNaming naming{names, kinds};
  const exports::SourceFacts facts{"fuzz", field(9), std::string(64, 'a')};
  for (const nsf::NoteHeader& note : notes->notes) {
    check_lines(exports::build_eml_message(*db, note, naming, nsf::read_note_body(*db, note), facts));
  }
  return 0;
}
