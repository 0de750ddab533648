/*
 * Turns one note into an Outlook message file, built in memory and then written in one step.
 * write_msg_file calls build_msg_file, which gathers the mail fields, keeps the recipients with a
 * name and the attachments with content, and hands property lists to write_property_stream for the
 * root, each recipient and each attachment. That function encodes every value as a 16-byte entry,
 * adds a stream for text and byte values, and writes the collected entries last. One failures list
 * runs through all these calls: a lost value stream is noted there and work goes on, while a lost
 * storage or properties stream ends the build.
 */
#include "exports/msg.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "correspondence/comm_map.hpp"
#include "exports/eml.hpp"
#include "exports/fidelity.hpp"
#include "exports/message_class.hpp"
#include "exports/rich_text_html.hpp"
#include "notes/header_auth.hpp"
#include "nsf/item.hpp"
#include "pst/ndb/read_write.hpp"
#include "pst/writer/property_context.hpp"
#include "shared/file_io.hpp"

namespace exports {
namespace {

using attachments::cfb::CompoundFileWriter;

constexpr std::string_view kReadmeStream = "/TarnwickConversionFidelity.txt";
constexpr std::string_view kNameIdStorage = "/__nameid_version1.0";
constexpr std::string_view kPropertiesStream = "__properties_version1.0";
constexpr std::uint32_t kPropertyFlags = 6;  // readable and writable
constexpr std::uint64_t kFiletimeUnitsPerSecond = 10'000'000;

// FILETIME in whole seconds, as the message's time properties carry it.
std::uint64_t whole_seconds(std::int64_t filetime) {
  // A negative time becomes 0 before the cast, which would otherwise turn it into a huge unsigned
  // value. The remainder is then cut off: 25,000,000 units, or 2.5 seconds, become 20,000,000.
  const auto value = static_cast<std::uint64_t>(std::max<std::int64_t>(filetime, 0));
  return value - value % kFiletimeUnitsPerSecond;
}

std::uint64_t header_filetime(const nsf::RawTimedate& timedate) {
  return whole_seconds(timedate_to_filetime(timedate));
}

MsgProperty long_property(std::uint16_t id, std::uint32_t value) { return {PropertyType::Long, id, value, {}, {}}; }
MsgProperty text_property(std::uint16_t id, std::string text) {
  return {PropertyType::Unicode, id, 0, std::move(text), {}};
}
MsgProperty time_property(std::uint16_t id, std::uint64_t filetime) {
  return {PropertyType::SysTime, id, filetime, {}, {}};
}

std::vector<std::uint8_t> text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Creates one stream unless the fault hook refuses it.
base::Status<std::string> create_stream(CompoundFileWriter& file, std::string_view path, std::vector<std::uint8_t> bytes,
                                        const StreamFault& fault) {
  // An empty hook counts as false, so a real run goes straight to the creation. A hook that
  // returns no error lets the stream be created as usual.
  if (fault) {
    if (std::optional<std::string> error = fault(path)) return base::fail(std::move(*error));
  }
  if (auto created = file.create_stream(path, std::move(bytes)); !created.ok()) return base::fail(created.error());
  return base::Done{};
}

// To entries come before Cc entries, and this order later numbers the recipient storages. An entry
// whose display name comes out empty is dropped here, so it uses no number and is not counted in
// the message header.
std::vector<MsgRecipient> gather_recipients(const MailFields& fields) {
  std::vector<MsgRecipient> out;
  for (const auto& [entries, type] : {std::pair{&fields.send_to, 1u}, std::pair{&fields.copy_to, 2u}}) {
    for (const std::string& entry : *entries) {
      MsgRecipient recipient = split_recipient_address(entry);
      if (recipient.display_name.empty()) continue;
      recipient.recipient_type = type;
      out.push_back(std::move(recipient));
    }
  }
  return out;
}

std::vector<std::string> collect_recipients(const std::vector<MsgRecipient>& recipients, std::uint32_t type) {
  std::vector<std::string> out;
  for (const MsgRecipient& recipient : recipients) {
    if (recipient.recipient_type == type) out.push_back(recipient.display_name);
  }
  return out;
}

}  // namespace

// Id 0x0037 with type Unicode (0x001F) gives "__substg1.0_0037001F". These are the same eight
// digits as the tag in the property's entry, which is how a reader finds the stream that belongs
// to the entry.
std::string property_stream_name(const MsgProperty& property) {
  return fmt::format("__substg1.0_{:04X}{:04X}", property.id, static_cast<std::uint16_t>(property.type));
}

// Fills the fixed 16-byte entry: tag at 0, flags at 4, value or size from 8. The entry starts
// zeroed, so the bytes a type does not use stay 0. Only Unicode and Bytes set the stream; for the
// other types the value itself sits in the entry.
EncodedProperty encode_property_value(const MsgProperty& property) {
  EncodedProperty out;
  // The id takes the high half and the type the low half: 0x0037 and 0x001F give 0x0037001F.
  const std::uint32_t tag = std::uint32_t{property.id} << 16 | static_cast<std::uint16_t>(property.type);
  pst::store_u32(out.entry, 0, tag);
  pst::store_u32(out.entry, 4, kPropertyFlags);
  switch (property.type) {
    case PropertyType::Long:
      pst::store_u32(out.entry, 8, static_cast<std::uint32_t>(property.number));
      break;
    case PropertyType::Boolean:
      out.entry[8] = property.number != 0 ? 1 : 0;
      break;
    case PropertyType::SysTime:
      // The 64-bit time fills all eight value bytes, low half first.
      pst::store_u32(out.entry, 8, static_cast<std::uint32_t>(property.number));
      pst::store_u32(out.entry, 12, static_cast<std::uint32_t>(property.number >> 32));
      break;
    case PropertyType::Unicode:
      out.stream = pst::encode_utf16le(property.text);
      // The size in the entry counts a two-byte terminator that the stream does not hold. "Hi"
      // makes a stream of 4 bytes and a size of 6; an empty text still makes a stream, of 0 bytes,
      // with a size of 2.
      pst::store_u32(out.entry, 8, static_cast<std::uint32_t>(out.stream->size() + 2));
      break;
    case PropertyType::Bytes:
      out.stream = property.bytes;
      pst::store_u32(out.entry, 8, static_cast<std::uint32_t>(property.bytes.size()));
      break;
  }
  return out;
}

// Value streams are created inside the loop while the entries collect behind the caller's header,
// whose length depends on the storage: 32 bytes for the root, 8 for a recipient or an attachment.
// A recipient with its seven properties ends up with 8 + 7 * 16 = 120 bytes.
base::Status<std::string> write_property_stream(CompoundFileWriter& file, std::string_view prefix,
                                                std::vector<std::uint8_t> header, std::vector<MsgProperty> properties,
                                                std::vector<std::string>& failures, const StreamFault& fault) {
  for (MsgProperty& property : properties) {
    // Attachment data can be large: it moves into the stream rather than being copied.
    std::vector<std::uint8_t> data = std::move(property.bytes);
    // With the bytes already taken out, encode_property_value sees an empty value and copies
    // nothing. Its size of 0 and its empty stream are both replaced below for the Bytes type.
    property.bytes.clear();
    EncodedProperty encoded = encode_property_value(property);
    if (property.type == PropertyType::Bytes) {
      pst::store_u32(encoded.entry, 8, static_cast<std::uint32_t>(data.size()));
      encoded.stream = std::move(data);
    }
    // The entry is added before its stream is tried, so entries keep the order of the list whether
    // or not a stream fails.
    header.insert(header.end(), encoded.entry.begin(), encoded.entry.end());
    // Long, Boolean and SysTime values are complete in their entry and need no stream.
    if (!encoded.stream) continue;
    const std::string path = std::string(prefix) + property_stream_name(property);
    if (auto created = create_stream(file, path, std::move(*encoded.stream), fault); !created.ok()) {
      failures.push_back(fmt::format("{}: {}", path, created.error()));
    }
  }
  // This has to come last, because the entries are complete only after the loop. Its failure is
  // returned and not added to the list: without this stream none of the storage's values could be
  // found.
  return create_stream(file, std::string(prefix) + std::string(kPropertiesStream), std::move(header), fault);
}

// An "@" anywhere in the trimmed entry selects SMTP and has the address extracted by
// recipient_address. Without one, the abbreviated name serves as both display name and address.
// The same split is used for recipients and for the sender.
MsgRecipient split_recipient_address(std::string_view text) {
  const std::string_view t = base::trim_unicode_white_space(text);
  MsgRecipient out;
  out.display_name = correspondence::abbreviate_notes_name(t);
  if (t.find('@') != std::string_view::npos) {
    out.address = recipient_address(t);
    out.address_type = "SMTP";
  } else {
    out.address = out.display_name;
    out.address_type = "NOTES";
  }
  return out;
}

std::vector<std::string> collect_to_recipients(const std::vector<MsgRecipient>& recipients) {
  return collect_recipients(recipients, 1);
}

std::vector<std::string> collect_cc_recipients(const std::vector<MsgRecipient>& recipients) {
  return collect_recipients(recipients, 2);
}

// Works on Unicode values only: a Long of 0 or an empty Bytes value stays. The text is trimmed
// just for the test, so values that remain keep their outer white space.
void prune_blank_string_properties(std::vector<MsgProperty>& properties) {
  std::erase_if(properties, [](const MsgProperty& property) {
    return property.type == PropertyType::Unicode && base::trim_unicode_white_space(property.text).empty();
  });
}

// The recipient and attachment lists are settled before anything is written, because the root
// header states their sizes and must agree with the storages created further down.
base::Result<MsgFile, std::string> build_msg_file(const nsf::Database& db, const nsf::NoteHeader& note,
                                                  const ItemNaming& naming, const std::optional<nsf::NoteBody>& body,
                                                  std::string_view message_id, const StreamFault& fault) {
  MailFields fields = gather_mail_fields(db, note, naming);
  // The message carries only the headers stored as items of their own.
  std::erase_if(fields.header_items, [](const notes::HeaderPair& pair) { return pair.name == "$additionalheaders"; });
  const std::vector<MsgRecipient> recipients = gather_recipients(fields);
  // Pointers into the caller's body, which must outlive this call. Attachments without bytes are
  // left out here, and the flag, the header counts and the storage numbers all come from this
  // filtered list. With three attachments of which one is empty, the message states and stores
  // two.
  std::vector<const nsf::BodyAttachment*> attachments;
  if (body) {
    for (const nsf::BodyAttachment& attachment : body->attachments) {
      if (!attachment.bytes.empty()) attachments.push_back(&attachment);
    }
  }
  // A blank sender field falls back to the internet sender. The reference points into fields,
  // which lives to the end of the function.
  const std::string& sender_text = base::trim_unicode_white_space(fields.from).empty() ? fields.internet_from : fields.from;
  const MsgRecipient sender = split_recipient_address(sender_text);
  const std::uint64_t modified = header_filetime(note.modified);
  // A creation time that is absent, or that is zero after cutting to whole seconds, is replaced by
  // the modification time.
  const std::uint64_t created_time =
      note.created && header_filetime(*note.created) != 0 ? header_filetime(*note.created) : modified;
  const std::uint64_t delivery = fields.delivery_time ? header_filetime(*fields.delivery_time) : modified;

  std::vector<MsgProperty> properties;
  properties.push_back(text_property(0x001A, std::string(map_form_to_message_class(fields.form).message_class)));
  properties.push_back(long_property(0x340D, 0x00040000));
  // Read, not unsent: a received mail must not open as an editable draft.
  properties.push_back(long_property(0x0E07, 1));
  properties.push_back({PropertyType::Boolean, 0x0E1B, attachments.empty() ? 0u : 1u, {}, {}});
  properties.push_back(text_property(0x0037, fields.subject));
  properties.push_back(text_property(0x0070, fields.subject));
  // Without a body this is an empty text, which the pruning below removes again, so no special
  // case is needed here.
  properties.push_back(text_property(0x1000, body ? body->text : std::string()));
  properties.push_back(text_property(0x0C1A, sender.display_name));
  properties.push_back(text_property(0x0042, sender.display_name));
  properties.push_back(text_property(0x0C1F, sender.address));
  properties.push_back(text_property(0x0E04, fmt::format("{}", fmt::join(collect_to_recipients(recipients), "; "))));
  properties.push_back(text_property(0x0E03, fmt::format("{}", fmt::join(collect_cc_recipients(recipients), "; "))));
  properties.push_back(text_property(0x1035, std::string(message_id)));
  properties.push_back(time_property(0x0E06, delivery));
  properties.push_back(time_property(0x0039, delivery));
  properties.push_back(time_property(0x3007, created_time));
  properties.push_back(time_property(0x3008, modified));
  if (body) {
    if (std::optional<std::string> html = render_emphasis_html(body->runs)) properties.push_back(text_property(0x1013, *html));
  }
  // Moves the header items out of fields, so nothing after this line may read them. Blank header
  // text is not added at all.
  std::string headers = notes::collect_auth_headers(std::move(fields.header_items));
  if (!base::trim_unicode_white_space(headers).empty()) properties.push_back(text_property(0x007D, std::move(headers)));
  // Runs after the last text property is added and before any stream is made, so that a missing
  // subject, sender or copy list leaves neither an entry nor a stream. The recipient and
  // attachment lists below are not pruned and keep blank texts.
  prune_blank_string_properties(properties);

  CompoundFileWriter file;
  std::vector<std::string> failures;
  // The message is complete without the README, so its loss is only recorded.
  if (auto readme = create_stream(file, kReadmeStream, text_bytes(render_conversion_fidelity_readme()), fault); !readme.ok()) {
    failures.push_back("fidelity stream: " + readme.error());
  }
  // The three streams below live inside this storage, so failing to create it ends the build,
  // while losing one of the streams does not.
  if (auto storage = file.create_storage(kNameIdStorage); !storage.ok()) return base::fail("nameid storage: " + storage.error());
  for (const std::string_view stream : {"__substg1.0_00020102", "__substg1.0_00030102", "__substg1.0_00040102"}) {
    const std::string path = fmt::format("{}/{}", kNameIdStorage, stream);
    if (auto created = create_stream(file, path, {}, fault); !created.ok()) {
      failures.push_back(fmt::format("nameid {}: {}", path, created.error()));
    }
  }

  // Both counts are stored twice, once as the next free number and once as the count. The storages
  // are numbered from 0 without gaps, so the two values are equal: two recipients and one
  // attachment give 2, 1, 2, 1 at offsets 8, 12, 16 and 20.
  std::vector<std::uint8_t> header(32, 0);
  pst::store_u32(header, 8, static_cast<std::uint32_t>(recipients.size()));
  pst::store_u32(header, 12, static_cast<std::uint32_t>(attachments.size()));
  pst::store_u32(header, 16, static_cast<std::uint32_t>(recipients.size()));
  pst::store_u32(header, 20, static_cast<std::uint32_t>(attachments.size()));
  if (auto written = write_property_stream(file, "/", std::move(header), std::move(properties), failures, fault);
      !written.ok()) {
    return base::fail("write message properties: " + written.error());
  }

  for (std::size_t n = 0; n < recipients.size(); ++n) {
    const MsgRecipient& recipient = recipients[n];
    // The number is in hexadecimal, so the eleventh recipient (n = 10) is stored under
    // "#0000000A". The storage must exist before the streams written below it.
    const std::string storage = fmt::format("/__recip_version1.0_#{:08X}", n);
    if (auto made = file.create_storage(storage); !made.ok()) return base::fail("recipient storage: " + made.error());
    std::vector<MsgProperty> props{long_property(0x3000, static_cast<std::uint32_t>(n)),
                                   long_property(0x0FFE, 6),
                                   long_property(0x3900, 0),
                                   long_property(0x0C15, recipient.recipient_type),
                                   text_property(0x3001, recipient.display_name),
                                   text_property(0x3003, recipient.address),
                                   text_property(0x3002, recipient.address_type)};
    if (auto written = write_property_stream(file, storage + "/", std::vector<std::uint8_t>(8, 0), std::move(props),
                                             failures, fault);
        !written.ok()) {
      return base::fail(fmt::format("write recipient {}: {}", n, written.error()));
    }
  }

  for (std::size_t n = 0; n < attachments.size(); ++n) {
    const nsf::BodyAttachment& attachment = *attachments[n];
    const std::string storage = fmt::format("/__attach_version1.0_#{:08X}", n);
    if (auto made = file.create_storage(storage); !made.ok()) return base::fail("attachment storage: " + made.error());
    // The caller's body is const, so the attachment's bytes are copied into the list here;
    // write_property_stream then moves that copy into the stream. Nine properties behind an 8-byte
    // header give a properties stream of 152 bytes.
    std::vector<MsgProperty> props{long_property(0x0E21, static_cast<std::uint32_t>(n)),
                                   long_property(0x0FFE, 7),
                                   long_property(0x3705, 1),
                                   long_property(0x0E20, static_cast<std::uint32_t>(attachment.bytes.size())),
                                   long_property(0x370B, 0xFFFFFFFF),
                                   text_property(0x3707, attachment.name),
                                   text_property(0x3704, attachment.name),
                                   text_property(0x3001, attachment.name),
                                   {PropertyType::Bytes, 0x3701, 0, {}, attachment.bytes}};
    if (auto written = write_property_stream(file, storage + "/", std::vector<std::uint8_t>(8, 0), std::move(props),
                                             failures, fault);
        !written.ok()) {
      return base::fail(fmt::format("write attachment {}: {}", n, written.error()));
    }
  }

  // Only now is the compound file laid out as bytes. Streams that failed earlier are simply absent
  // from it, and their texts travel with the result.
  base::Result<std::vector<std::uint8_t>> bytes = file.build();
  if (!bytes.ok()) return base::fail("create cfb: " + bytes.error());
  return MsgFile{std::move(bytes).value(), std::move(failures)};
}

base::Result<std::vector<std::string>, std::string> write_msg_file(const std::filesystem::path& path,
                                                                   const nsf::Database& db, const nsf::NoteHeader& note,
                                                                   const ItemNaming& naming,
                                                                   const std::optional<nsf::NoteBody>& body,
                                                                   std::string_view message_id,
                                                                   const StreamFault& fault) {
  // The build finishes before the path is touched, so an error here leaves an existing file alone.
  base::Result<MsgFile, std::string> built = build_msg_file(db, note, naming, body, message_id, fault);
  if (!built.ok()) return base::fail(built.error());
  // A view of the built bytes, not a copy; it is valid as long as built is.
  const std::string_view bytes(reinterpret_cast<const char*>(built->bytes.data()), built->bytes.size());
  if (auto written = shared::replace_file_atomically(path, bytes); !written.ok()) {
    return base::fail("create cfb: " + written.error().message);
  }
  // An empty list means that every stream was created. A list with entries is still a success: the
  // file is there, but incomplete.
  return std::move(built->failures);
}

}  // namespace exports
