/*
 * Holds the fixed statements of what a conversion leaves out and renders them in three shapes. A
 * shared list is followed by the list of the chosen target, in that order. build_eml_message
 * writes the combined list as headers, list_not_carried_statements turns it into comment lines,
 * and the README prints the MSG selection as bullets. An edit to a statement therefore changes all
 * the outputs that use it.
 */
#include "exports/fidelity.hpp"

#include <array>
#include <span>
#include <string_view>

#include "custody/tool_identity.hpp"

namespace exports {
namespace {

// Neighbouring literals without a comma form one statement. The array size is written out: an
// extra entry fails to compile, while one too few leaves an empty statement at the end. Plain
// ASCII matters here, because fold_header_line would write other text as encoded words.
constexpr std::array<std::string_view, 4> kCommon{
    "Notes rich text layout: fonts, sizes, colours, tables, sections and hotspots. Bold, italic, underline and "
    "strikethrough ARE carried, as an HTML rendering beside the plain text",
    "Notes-specific items with no mail equivalent: reader and author fields, form formulas, computed fields",
    "Encrypted or signed item state: this build does not detect either, so neither is represented in the output",
    "Notes folder and view membership, which is not a property of the note itself",
};

constexpr std::array<std::string_view, 3> kPst{
    "The note's UNID and RRV have no Outlook property; the export manifest carries them",
    "A routable address for recipients named only by a Notes hierarchical name: the name is carried and the "
    "address is left empty rather than filled with something unroutable",
    "Messages are filed by the kind of note they are, not by the folders the source used",
};

constexpr std::array<std::string_view, 2> kMsg{
    "The note's UNID and RRV have no Outlook property; the Message-ID is derived from the UNID",
    "A Notes hierarchical name is carried with address type NOTES rather than being claimed as SMTP",
};

constexpr std::array<std::string_view, 3> kEml{
    "The note's UNID and RRV are carried in X-Tarnwick headers, which are not part of RFC 5322",
    "Retained internet headers are re-emitted in the order the database stores them, which is not necessarily "
    "the order they were received in",
    "A recipient with no address is written as an RFC 5322 group with no mailbox, which is the legal way to say "
    "who without saying where",
};

// The spans point at constants that live as long as the program, so callers may keep them. A value
// outside the three enumerators gives an empty span, which leaves just the common statements.
std::span<const std::string_view> target_statements(ConversionTarget target) {
  switch (target) {
    case ConversionTarget::Pst: return kPst;
    case ConversionTarget::Msg: return kMsg;
    case ConversionTarget::Eml: return kEml;
  }
  return {};
}

}  // namespace

std::string_view conversion_target_label(ConversionTarget target) {
  switch (target) {
    case ConversionTarget::Pst: return "Outlook PST";
    case ConversionTarget::Msg: return "Outlook MSG";
    case ConversionTarget::Eml: return "RFC 5322 EML";
  }
  return "";
}

std::vector<std::string_view> not_carried_statements(ConversionTarget target) {
  // The result holds views, not copies of the text. For EML it has 4 common and 3 own statements,
  // 7 in all.
  std::vector<std::string_view> out(kCommon.begin(), kCommon.end());
  const std::span<const std::string_view> own = target_statements(target);
  out.insert(out.end(), own.begin(), own.end());
  return out;
}

std::string list_not_carried_statements(ConversionTarget target) {
  std::string out = "# conversion_target,";
  out += conversion_target_label(target);
  out += '\n';
  // Statements contain commas and are not quoted, so a reader must take everything after the first
  // comma of the line as the statement.
  for (const std::string_view statement : not_carried_statements(target)) {
    out += "# not_carried,";
    out += statement;
    out += '\n';
  }
  return out;
}

std::string render_conversion_fidelity_readme() {
  constexpr std::string_view kTitle = "TARNWICK NSF EXPORT - CONVERSION FIDELITY";
  std::string out;
  const auto line = [&out](std::string_view text) {
    out += text;
    out += "\r\n";
  };
  line(kTitle);
  // The underline takes its length from the title, 41 characters now, so it follows a change of
  // the title.
  line(std::string(kTitle.size(), '='));
  line("");
  line("Target format: Outlook MSG");
  line("Written by:    tarnwick-rid-azorad " + std::string(custody::kToolVersion));
  line("");
  line("A converted message is evidence about the conversion as well as about");
  line("the source. What this conversion does NOT carry:");
  line("");
  // Both list elements must have the same type for the loop to compile, which is why kCommon is
  // turned into a span explicitly.
  for (const auto statements : {std::span<const std::string_view>(kCommon), target_statements(ConversionTarget::Msg)}) {
    for (const std::string_view statement : statements) line("  - " + std::string(statement));
  }
  line("");
  line("Everything else in the message came from the note. Where a value is");
  line("absent it is absent in the source, not dropped here.");
  return out;
}

}  // namespace exports
