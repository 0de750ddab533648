// pst-make DESCRIPTION.json OUTPUT.pst
//
// Builds a PST file from a JSON description:
//   {"store_name": "...",                      (optional; default: the output file's stem)
//    "messages": [MESSAGE, ...],                (messages of the top folder)
//    "folders": [{"name": "...", "messages": [MESSAGE, ...], "folders": [...]}, ...]}
// MESSAGE: {"subject", "body", "html_body", "sender_name", "sender_address", "message_class",
//           "delivery_time", "creation_time", "last_modification_time" (FILETIME integers),
//           "recipients": [{"name", "address", "type"}] (the To and Cc names also make the display
//           lists, joined by "; "),
//           "attachments": [{"name", "text"} or {"name", "file"} or {"name", "size", "seed"}]}
// Every member is optional. Exits 0 after writing the file, 1 with the error on stderr.

#include <cstdint>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "pst/write_pst_file.hpp"

namespace {

using nlohmann::json;

struct Failure {
  std::string text;
};

// The whole content of the file at `path`.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw Failure{"cannot read " + path};
  std::string content(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  if (!in) throw Failure{"cannot read " + path};
  return content;
}

std::string text_of(const json& j, const char* key) { return j.contains(key) ? j.at(key).get<std::string>() : ""; }

// Deterministic bytes for generated attachments: the same seed gives the same data everywhere.
pst::Bytes generated_bytes(std::uint64_t size, std::uint32_t seed) {
  pst::Bytes bytes(size);
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(state >> 16);
  }
  return bytes;
}

pst::PstAttachment attachment_of(const json& j) {
  pst::PstAttachment a;
  a.file_name = text_of(j, "name");
  if (j.contains("text")) {
    const std::string text = j.at("text").get<std::string>();
    a.data.assign(text.begin(), text.end());
  } else if (j.contains("file")) {
    const std::string content = read_file(j.at("file").get<std::string>());
    a.data.assign(content.begin(), content.end());
  } else if (j.contains("size")) {
    a.data = generated_bytes(j.at("size").get<std::uint64_t>(), j.value("seed", 1u));
  }
  return a;
}

pst::PstMessage message_of(const json& j) {
  pst::PstMessage m;
  m.message_class = text_of(j, "message_class");
  m.subject = text_of(j, "subject");
  m.body = text_of(j, "body");
  m.sender_name = text_of(j, "sender_name");
  m.sender_address = text_of(j, "sender_address");
  if (j.contains("html_body")) m.html_body = j.at("html_body").get<std::string>();
  m.delivery_time = j.value("delivery_time", std::uint64_t{0});
  m.creation_time = j.value("creation_time", std::uint64_t{0});
  m.last_modification_time = j.value("last_modification_time", std::uint64_t{0});
  for (const auto& r : j.value("recipients", json::array())) {
    m.recipients.push_back({text_of(r, "name"), text_of(r, "address"), r.value("type", 1u)});
  }
  for (const auto& a : j.value("attachments", json::array())) m.attachments.push_back(attachment_of(a));
  // The display lists a mail client keeps beside the recipient table: names joined by "; ".
  for (const auto& r : m.recipients) {
    if (r.recipient_type != 1 && r.recipient_type != 2) continue;
    std::string& list = r.recipient_type == 1 ? m.display_to : m.display_cc;
    list += (list.empty() ? "" : "; ") + r.display_name;
  }
  return m;
}

void add_messages(pst::PstWriter& writer, pst::FolderId folder, const json& j) {
  for (const auto& m : j.value("messages", json::array())) {
    auto added = pst::add_message(writer, folder, message_of(m));
    if (!added.ok()) throw Failure{"add_message: " + added.error().text};
  }
}

void add_folders(pst::PstWriter& writer, std::optional<pst::FolderId> parent, const json& j) {
  for (const auto& f : j.value("folders", json::array())) {
    auto folder = pst::add_folder(writer, text_of(f, "name"), parent);
    if (!folder.ok()) throw Failure{"add_folder: " + folder.error().text};
    add_messages(writer, *folder, f);
    add_folders(writer, *folder, f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: pst-make DESCRIPTION.json OUTPUT.pst\n";
    return 2;
  }
  try {
    const json description = json::parse(read_file(argv[1]));
    auto created = pst::create_pst_writer(argv[2]);
    if (!created.ok()) throw Failure{"create " + std::string(argv[2]) + ": " + created.error().text};
    pst::PstWriter writer = std::move(*created);
    if (description.contains("store_name")) writer.store_display_name = description.at("store_name").get<std::string>();
    add_messages(writer, pst::kTopFolderNid, description);
    add_folders(writer, std::nullopt, description);
    if (auto written = pst::write_pst_file(std::move(writer)); !written.ok()) {
      throw Failure{"write_pst_file: " + written.error().text};
    }
  } catch (const Failure& failure) {
    std::cerr << "pst-make: " << failure.text << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "pst-make: invalid description: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
