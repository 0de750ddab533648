#include "support/export_fixture.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "support/nsf_image.hpp"

namespace test_support {
namespace {

using Bytes = std::vector<std::uint8_t>;

enum NameId : std::uint16_t {
  kBody, kFile, kForm, kSubject, kFrom, kSendTo, kCopyTo, kPostedDate, kDeliveredDate, kFolderRefs, kTitle, kFlags,
  kInetFrom, kReceived, kAdditionalHeaders,
};

const std::vector<ItemName> kNames = {
    {"Body", 0, 1},       {"$FILE", 0, 3},       {"Form", 5, 0},          {"Subject", 5, 0},
    {"From", 5, 0},       {"SendTo", 5, 1},      {"CopyTo", 5, 1},        {"PostedDate", 4, 0},
    {"DeliveredDate", 4, 0}, {"$FolderRefs", 0, 4}, {"$TITLE", 5, 0},    {"$Flags", 5, 0},
    {"INetFrom", 5, 0},   {"Received", 5, 0},    {"$AdditionalHeaders", 5, 0},
};

ItemSpec summary(std::uint16_t id, Bytes value) { return {id, 0x0004, std::move(value), std::nullopt}; }
ItemSpec text(std::uint16_t id, const std::string& value) { return summary(id, text_value(value)); }

Bytes name_value(const std::string& name) {
  Bytes v = typed_value(0x0700, {reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
  v.insert(v.end(), {0x9F, 0xC2, 0x36, 0x38, 0x9D, 0x03, 0x00, 0x00});
  return v;
}

ItemSpec text_list(std::uint16_t id, const std::vector<std::string>& entries) {
  return summary(id, text_list_value(entries));
}

Bytes timedate(std::uint32_t ticks, std::uint32_t julian_day) {
  Bytes v(8);
  for (int i = 0; i < 4; ++i) {
    v[i] = static_cast<std::uint8_t>(ticks >> (8 * i));
    v[4 + i] = static_cast<std::uint8_t>(julian_day >> (8 * i));
  }
  return v;
}

ItemSpec time_item(std::uint16_t id, const Bytes& eight) { return summary(id, typed_value(0x0400, eight)); }

ItemSpec rich_body(const std::vector<Bytes>& records) {
  Bytes v = {0x01, 0x00};
  for (const Bytes& r : records) v.insert(v.end(), r.begin(), r.end());
  return {kBody, 0x0000, std::move(v), std::nullopt};
}

}  // namespace

std::vector<std::uint8_t> export_fixture_attachment() {
  Bytes data(300);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>("figures "[i % 8] + i / 64);
  return data;
}

std::vector<std::uint8_t> build_export_fixture(const ExportFixtureOptions& options) {
  const Bytes attachment = export_fixture_attachment();
  constexpr std::uint8_t kFolderABSeed = 0x50;
  Bytes folder_refs = {0x04, 0x00, 0x01, 0x00};
  for (std::uint8_t i = 0; i < 16; ++i) folder_refs.push_back(static_cast<std::uint8_t>(kFolderABSeed + i));

  std::vector<ItemSpec> memo = {
      text(kForm, "Memo"),
      text(kSubject, options.first_subject),
      text(kFrom, "CN=Ann Lee/O=Acme"),
      text(kInetFrom, "ann@acme.example"),
      text_list(kSendTo, {"CN=Ann Lee/O=Acme", "bob@example.org", " bob@example.org "}),
      text_list(kCopyTo, {"bob@example.org"}),
      time_item(kPostedDate, timedate(360'000, 2'460'000)),
      text(kReceived, "from mx.example.org by relay.example.org"),
      rich_body({cd_paragraph(), cd_text("Plain "), cd_text("bold", 0x01), cd_paragraph(), cd_text("Next <line>"),
                 cd_file_hotspot("figures.txt")}),
      file_object_item(kFile, 0x2000, "figures.txt", static_cast<std::uint32_t>(attachment.size())),
  };
  if (options.from_as_name_value) {
    memo[2] = summary(kFrom, name_value("Martin Cox"));
    memo.erase(memo.begin() + 3);  // INetFrom
  }
  if (options.folder_refs) memo.push_back(summary(kFolderRefs, folder_refs));
  std::vector<ItemName> names = kNames;
  if (!options.updated_by.empty()) {
    names.push_back({"$UpdatedBy", 5, 1});
    memo.push_back(text_list(static_cast<std::uint16_t>(names.size() - 1), options.updated_by));
  }

  const std::vector<PlannedNote> notes = {
      {kMemoNote, 1, 0, 0, 0, 0, 0x10, memo},
      {kSecondMemoNote, 1, 0, 0, 0, 0, 0x20,
       {text(kForm, "Memo"), text(kSubject, "Second memo"), text_list(kSendTo, {"Carol Poe <carol@example.org>"}),
        time_item(kPostedDate, timedate(9'000'000, 2'460'000)), time_item(kDeliveredDate, timedate(100, 2'460'001)),
        text(kAdditionalHeaders, "Received: from hidden.example.org"),
        rich_body({cd_paragraph(), cd_text("See attached"), cd_file_hotspot("lost.bin")}),
        file_object_item(kFile, 0x2100, "lost.bin", 9)}},
      {kInvoiceNote, 1, 0, 0, 0, 0, 0x30,
       {text(kForm, "Invoice"), text(kSubject, "Invoice 7"), text(kFrom, "First sender"), text(kFrom, "Second sender"),
        summary(0x01A2, text_value("unnamed")), summary(kPostedDate, timedate(200, 2'460'002)),
        summary(kReceived, text_value(""))}},
      {kOldMemoNote, 1, 0, 0, 0, 0, 0x40, {text(kForm, "Memo, old"), text(kSubject, "Old memo")}},
      {kNoFormNote, 1, 0, 0, 0, 0, 0x60, {text(kSubject, "No form")}},
      {kFolderA, 0x0008, 0, 0, 0, 0, 0x70, {text(kTitle, "A"), text(kFlags, "F")}},
      {kFolderAB, 0x0008, 0, 0, 0, 0, kFolderABSeed, {text(kTitle, "A\\B"), text(kFlags, "F")}},
      {kStubNote, 1, 0, 0, 64, 0, 0x80, {}},
  };
  return build_legacy_database(20, notes, {{0x2000, attachment, std::nullopt}}, names);
}

std::vector<std::uint8_t> build_export_bench_database(std::size_t count, std::size_t attachment_bytes) {
  Bytes attachment(attachment_bytes);
  for (std::size_t i = 0; i < attachment.size(); ++i) attachment[i] = static_cast<std::uint8_t>(i * 31 + 7);
  std::vector<PlannedNote> notes;
  std::vector<PlannedObject> objects;
  notes.reserve(count);
  for (std::size_t n = 0; n < count; ++n) {
    const auto id = static_cast<std::uint32_t>(0x100 + 8 * n);
    std::vector<ItemSpec> items = {text(kForm, "Memo"), text(kSubject, "Message " + std::to_string(n)),
                                   text(kFrom, "CN=Ann Lee/O=Acme"), text_list(kSendTo, {"bob@example.org"}),
                                   time_item(kPostedDate, timedate(360'000, 2'460'000)),
                                   rich_body({cd_paragraph(), cd_text("Body of message " + std::to_string(n))})};
    if (n % 10 == 0) {
      objects.push_back({id + 4, attachment, std::nullopt});
      items.push_back(file_object_item(kFile, id + 4, "data.bin", static_cast<std::uint32_t>(attachment.size())));
    }
    notes.push_back({id, 1, 0, 0, 0, 0, static_cast<std::uint8_t>(n), std::move(items)});
  }
  return build_newer_content_database(43, notes, objects, kNames);
}

std::vector<std::uint8_t> build_template_with_documents(std::size_t count) {
  std::vector<std::uint8_t> bytes = build_export_bench_database(count, 16);
  constexpr std::string_view information = "Mail Template\n#1StdMailTemplate";  // at 200, NUL-ended
  std::copy(information.begin(), information.end(), bytes.begin() + 200);
  return bytes;
}

std::vector<std::uint8_t> build_varied_mail_database(std::size_t count) {
  enum : std::uint16_t { kDkim = kAdditionalHeaders + 1 };
  std::vector<ItemName> names = kNames;
  names.push_back({"DKIM-Signature", 5, 0});
  const std::array<std::string, 4> senders = {"CN=J\u00F6rg M\u00FCller/OU=Sales/O=Acme", "ann@acme.example",
                                              "Ann Lee <ann@acme.example>", "CN=Ann Lee/O=Acme@AcmeDomain"};
  const std::array<std::string, 6> attachment_names = {"a,b.pdf", "quote\"d.txt", "back\\slash.txt",
                                                       "line\nfeed.txt", "\u00FCn\u00EFcode \u00E9t\u00E9.txt", "plain.bin"};
  std::vector<PlannedNote> notes;
  std::vector<PlannedObject> objects;
  for (std::size_t n = 0; n < count; ++n) {
    const auto id = static_cast<std::uint32_t>(0x100 + 8 * n);
    const std::string number = std::to_string(n);
    std::vector<ItemSpec> items = {text(kForm, n % 9 == 4 ? "Appointment" : "Memo")};
    switch (n % 5) {
      case 0: items.push_back(text(kSubject, "R\u00E9sum\u00E9 f\u00FCr \u00C6r\u00F8 \u7B2C" + number + "\u53F7")); break;
      case 1:
        items.push_back(text(kSubject, "A long subject line that runs well past the seventy-six columns of a folded "
                                       "header, number " + number));
        break;
      case 2: break;  // no subject
      default: items.push_back(text(kSubject, "Message " + number));
    }
    items.push_back(text(kFrom, senders[n % senders.size()]));
    if (n % 4 == 1) items.push_back(text(kInetFrom, "ann@acme.example"));
    std::vector<std::string> to = {"CN=Bob Ray/OU=Ops/O=Acme", "Carol Poe <carol@example.org>"};
    if (n % 3 == 0) to.push_back("Zo\u00EB \u0174ei <zoe@example.org>");
    if (n % 6 == 5) to.push_back("  ");
    // Recipients past 15: storage numbers in hexadecimal.
    if (n == 17) {
      for (int k = 0; k < 16; ++k) to.push_back("member" + std::to_string(k) + "@lists.example.org");
    }
    items.push_back(text_list(kSendTo, to));
    if (n % 2 == 0) items.push_back(text_list(kCopyTo, {"dave@example.net", "CN=\u00C5sa Lind/O=Acme"}));
    items.push_back(time_item(kPostedDate, timedate(static_cast<std::uint32_t>(n * 4111 % 8'640'000), 2'460'000 + static_cast<std::uint32_t>(n))));
    if (n % 3 == 0) items.push_back(text(kReceived, "from mx" + number + ".example.org by relay.example.org; Tue, 5 Mar 2024 14:07:09 +0000"));
    if (n % 10 == 3) {
      // A signature stored in one unbroken piece longer than a header line may be.
      items.push_back(text(kDkim, "v=1; a=rsa-sha256; b=" + std::string(1200, static_cast<char>('A' + n % 26))));
    }
    std::vector<Bytes> body = {cd_paragraph(), cd_text("Body of message " + number + " \u2013 gr\u00FC\u00DFe ")};
    if (n % 2 == 0) body.push_back(cd_text("emphasised", 0x01));
    body.push_back(cd_paragraph());
    body.push_back(cd_text("Second line <" + number + "> & more"));
    std::vector<ItemSpec> files;
    if (n % 7 == 0 || n == 13) {
      const std::string name = n == 13 ? "unreadable.bin" : attachment_names[(n / 7) % attachment_names.size()];
      body.push_back(cd_file_hotspot(name));
      const std::uint32_t rrv = id + 4;
      Bytes data(100 + n * 37 % 5000);
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + n);
      // Note 13's object is never stored: its attachment cannot be read.
      if (n != 13) objects.push_back({rrv, data, std::nullopt});
      files.push_back(file_object_item(kFile, rrv, name, static_cast<std::uint32_t>(data.size())));
    }
    items.push_back(rich_body(body));
    for (ItemSpec& file : files) items.push_back(std::move(file));
    notes.push_back({id, 1, 0, 0, 0, 0, static_cast<std::uint8_t>(n), std::move(items)});
  }
  return build_newer_content_database(43, notes, objects, names);
}

}  // namespace test_support
