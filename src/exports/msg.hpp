#pragma once
// One document note as one Outlook message file: a version 4 compound file holding the message's
// properties, a storage per recipient and per attachment, the empty named-property mapping and a
// README stating what the conversion does not carry. The file is built in memory and written once.
// A stream that cannot be created is recorded as a failure text and the file is finished without
// it; any other failure ends the write with an error.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attachments/compound_file_writer.hpp"
#include "base/result.hpp"
#include "exports/docs.hpp"
#include "nsf/cd.hpp"
#include "nsf/database.hpp"
#include "nsf/note.hpp"

namespace exports {

enum class PropertyType : std::uint16_t {
  Long = 0x0003,
  Boolean = 0x000B,
  SysTime = 0x0040,
  Unicode = 0x001F,
  Bytes = 0x0102,
};

struct MsgProperty {
  PropertyType type = PropertyType::Long;
  std::uint16_t id = 0;
  std::uint64_t number = 0;  // Long (u32), Boolean (0 or 1), SysTime (FILETIME)
  std::string text;          // Unicode, as UTF-8
  std::vector<std::uint8_t> bytes;  // Bytes
};

struct MsgRecipient {
  std::string display_name;
  std::string address;
  std::string address_type;  // "SMTP" or "NOTES"
  std::uint32_t recipient_type = 1;  // 1 To, 2 Cc
};

struct EncodedProperty {
  std::array<std::uint8_t, 16> entry{};
  std::optional<std::vector<std::uint8_t>> stream;  // Unicode (UTF-16LE, no terminator) and Bytes
};

// Answers, for a stream about to be created, the error that creating it meets: none in a real run.
// Tests name streams here to make them fail.
using StreamFault = std::function<std::optional<std::string>(std::string_view stream_path)>;

EncodedProperty encode_property_value(const MsgProperty& property);

// Appends each property's entry to `header` and creates its value stream beside it, then the
// storage's "__properties_version1.0". `prefix` is "/" or a storage path followed by "/". A value
// stream that cannot be created is added to `failures`; anything else that fails is the error.
base::Status<std::string> write_property_stream(attachments::cfb::CompoundFileWriter& file, std::string_view prefix,
                                                std::vector<std::uint8_t> header, std::vector<MsgProperty> properties,
                                                std::vector<std::string>& failures, const StreamFault& fault = {});

// (display name, address, address type) of a recipient or sender entry.
MsgRecipient split_recipient_address(std::string_view text);
std::vector<std::string> collect_to_recipients(const std::vector<MsgRecipient>& recipients);
std::vector<std::string> collect_cc_recipients(const std::vector<MsgRecipient>& recipients);
// Drops every Unicode property that is blank after trimming.
void prune_blank_string_properties(std::vector<MsgProperty>& properties);

// The property stream name of a value: "__substg1.0_" + id and type in upper-case hex.
std::string property_stream_name(const MsgProperty& property);

struct MsgFile {
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> failures;
};

// The whole file in memory.
base::Result<MsgFile, std::string> build_msg_file(const nsf::Database& db, const nsf::NoteHeader& note,
                                                  const ItemNaming& naming, const std::optional<nsf::NoteBody>& body,
                                                  std::string_view message_id, const StreamFault& fault = {});

// Builds the file and writes it to `path` in one step, replacing any file there; a failed write
// leaves the previous file as it was. Returns the failure texts of the streams left out.
base::Result<std::vector<std::string>, std::string> write_msg_file(const std::filesystem::path& path,
                                                                   const nsf::Database& db, const nsf::NoteHeader& note,
                                                                   const ItemNaming& naming,
                                                                   const std::optional<nsf::NoteBody>& body,
                                                                   std::string_view message_id,
                                                                   const StreamFault& fault = {});

}  // namespace exports
