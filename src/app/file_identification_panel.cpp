#include "app/file_identification_panel.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "nsf/item.hpp"
#include "shared/format.hpp"
#include "shared/text.hpp"
#include "ui/widgets.hpp"

namespace app {
namespace {

constexpr float kStatusSize = 12;

PanelLine space(float points) { return {PanelLine::Kind::Space, {}, {}, false, false, Tone::Text, points}; }
PanelLine row(std::string label, std::string value, bool monospace = false) {
  return {PanelLine::Kind::Row, std::move(label), std::move(value), monospace};
}
PanelLine line(std::string text, Tone tone, float size = kStatusSize) {
  return {PanelLine::Kind::Line, {}, std::move(text), false, false, tone, size};
}

PanelCard identification_card(const App& app) {
  PanelCard card{"FILE IDENTIFICATION", {}};
  card.lines.push_back(row("Path", shared::path_to_utf8(*app.evidence_path)));
  card.lines.push_back(row("Size on disk", shared::format_byte_size(app.size_on_disk)));
  if (const auto* identified = std::get_if<Identified>(&app.identification)) {
    card.lines.push_back(space(8));
    card.lines.push_back(line(
        fmt::format("\u25CF Valid NSF / NTF / NSG file. Database header = {} bytes.", identified->db_header_size),
        Tone::Success));
  } else if (const auto* rejected = std::get_if<NotIdentified>(&app.identification)) {
    card.lines.push_back(space(8));
    card.lines.push_back(line("\u26A0 Not an NSF: " + rejected->reason, Tone::Danger));
  }
  return card;
}

// A TIMEDATE written for reading, or `fallback` when it holds neither a date nor a time.
std::string clock_text(const nsf::RawTimedate& raw, std::string_view fallback) {
  std::optional<std::string> text = nsf::format_stored_timedate(raw);
  return text ? std::move(*text) : std::string(fallback);
}

std::string_view verdict_word(nsf::CheckVerdict verdict) {
  switch (verdict) {
    case nsf::CheckVerdict::Present: return "PRESENT";
    case nsf::CheckVerdict::Damaged: return "DAMAGED";
    case nsf::CheckVerdict::NotReached: return "NOT REACHED";
  }
  return "NOT REACHED";
}

void add_diagnosis(const nsf::OpenDiagnosis& diagnosis, PanelCard& card) {
  card.lines.push_back(space(6));
  PanelLine title = line("SALVAGE DIAGNOSIS", Tone::Accent, 11);
  title.strong = true;
  card.lines.push_back(std::move(title));
  card.lines.push_back(space(2));
  for (const nsf::DiagnosisCheck& check : diagnosis.checks) {
    const Tone tone = check.verdict == nsf::CheckVerdict::Present  ? Tone::Success
                      : check.verdict == nsf::CheckVerdict::Damaged ? Tone::Danger
                                                                     : Tone::Secondary;
    card.lines.push_back(line(fmt::format("[{}] {} - {}", verdict_word(check.verdict), check.label, check.detail), tone));
  }
  card.lines.push_back(space(4));
  card.lines.push_back(line(fmt::format("{} note signature position(s) censused, {} structurally valid.",
                                        diagnosis.census_positions, diagnosis.census_valid),
                            Tone::Secondary, 10.5f));
  const std::uint64_t limit = nsf::census_limit_bytes;
  std::string conclusion;
  if (diagnosis.enumerated) {
    conclusion = fmt::format("This database opens and enumerates {} note(s); salvage is not needed. The census below is "
                             "a second, independent count taken without using the header at all.",
                             diagnosis.notes_resolved);
  } else if (diagnosis.census_valid > 0) {
    conclusion = fmt::format("This database does not open, but {} structurally valid note record(s) were found by "
                             "scanning the bytes directly{}. CARVE can recover them as CANDIDATES - records that pass "
                             "structural checks, with no RRV entry to verify their identity against.",
                             diagnosis.census_valid,
                             diagnosis.census_capped ? fmt::format(", within the first {} bytes scanned", limit) : "");
  } else {
    conclusion = fmt::format("No structurally valid note record was found in the {} bytes censused{}. That is not proof "
                             "the file holds nothing: a note whose header bytes were overwritten would not be counted, "
                             "and the census is structural only.",
                             std::min(diagnosis.file_length, limit),
                             diagnosis.census_capped ? fmt::format(" (capped at {} bytes)", limit) : "");
  }
  card.lines.push_back(line(std::move(conclusion), diagnosis.census_valid > 0 ? Tone::Warning : Tone::Secondary, 10.5f));
}

std::string hex_field(std::uint32_t value, int digits) { return fmt::format("0x{:0{}X}", value, digits); }

// A template is a file whose database information names the master template it is; the flags word
// does not mark one. A template that holds documents all the same is not described as having none,
// and one whose notes were never counted is not described either way.
std::string kind_text(const std::optional<std::string>& master_template, const App& app) {
  if (!master_template) return "Database (.nsf semantics; may contain documents)";
  if (!app.enumeration) return fmt::format("Template \"{}\" (.ntf semantics)", *master_template);
  if (app.document_count == 0) {
    return fmt::format("Template \"{}\" (.ntf semantics; design-only, no documents)", *master_template);
  }
  return fmt::format("Template \"{}\", yet the database holds documents", *master_template);
}

// A zero data RRV pointer suggests a template never filled, but notes are also reached through the
// bucket descriptor block: the line claims "design notes only" only when the notes were counted and
// none is a document.
std::string zero_rrv_pointer_text(const App& app) {
  if (app.enumeration && app.document_count == 0) {
    return "\u26A0 Data RRV pointer is zero - fresh / never-instantiated template (design notes only).";
  }
  if (app.document_count > 0) {
    return "\u26A0 Data RRV pointer is zero - the documents counted below were reached without it.";
  }
  return "\u26A0 Data RRV pointer is zero.";
}

PanelCard database_card(const App& app, const nsf::FileHeader& header) {
  PanelCard card{"DATABASE INFORMATION", {}};
  const bool newer = header.ods.raw >= 41;
  card.lines.push_back(row("ODS version", nsf::format_ods_version(header.ods)));
  card.lines.push_back(row("Database identifier", shared::format_hex_upper(header.database_id), true));
  card.lines.push_back(
      row("Created (DBID decoded)", app.display_zone.convert(clock_text(header.database_id, "(not a clock value)"))));
  card.lines.push_back(row("Last bucket modification",
                           app.display_zone.convert(clock_text(header.last_bucket_modification, "(unknown)"))));
  card.lines.push_back(row("Kind", kind_text(header.master_template, app)));
  card.lines.push_back(row("Database flags", hex_field(header.database_flags, 4), true));
  card.lines.push_back(row("Database class", hex_field(header.database_class, 4), true));
  card.lines.push_back(row("Encryption", "Detection deferred (HCL dbopts.h import pending)"));
  const std::uint64_t header_file_size = std::uint64_t{header.file_size} * (newer ? 256 : 1);
  card.lines.push_back(row("File size (header)", shared::format_byte_size(header_file_size)));
  card.lines.push_back(row("BDB position", hex_field(header.bucket_descriptor_block_position, 8), true));
  card.lines.push_back(row("Data RRV bucket", hex_field(header.data_rrv_bucket_position, 8), true));
  card.lines.push_back(row("Non-data RRV bucket", hex_field(header.non_data_rrv_bucket_position, 8), true));
  card.lines.push_back(row("RRV bucket size", fmt::format("{} bytes", header.rrv_bucket_size)));
  card.lines.push_back(row("Summary bucket size", fmt::format("{} bytes", header.summary_bucket_size)));
  card.lines.push_back(space(8));
  if (header.data_rrv_bucket_position != 0) {
    card.lines.push_back(line("\u25CF Data RRV bucket is allocated.", Tone::Success));
  } else {
    card.lines.push_back(line(zero_rrv_pointer_text(app), Tone::Warning));
  }
  if (app.evidence_bytes && app.evidence_bytes->mapped()) {
    card.lines.push_back(space(6));
    card.lines.push_back(line(
        "\u26A0 This file is read by mapping it rather than by copying it into memory. The bytes examined are the "
        "file as it is on disk now. If anything writes to the file while it is open, what is shown changes with it "
        "and the hash recorded at open time no longer describes it. Work from write-blocked or read-only media.",
        Tone::Warning));
  }
  return card;
}

std::string signature_text(std::uint16_t signature, std::uint64_t count) {
  if (signature == 0x0007 || signature == 0x001B) {
    return fmt::format("{} at signature 0x{:04X} (stored objects, e.g. attachments)", count, signature);
  }
  return fmt::format("{} at signature 0x{:04X}", count, signature);
}

void add_enumeration_counts(const App& app, const notes::EnumerationSummary& summary, PanelCard& card) {
  const std::uint64_t n = summary.notes_resolved;
  const std::uint64_t d = app.document_count;
  const std::uint64_t g = app.design_note_count;
  const std::uint64_t u = summary.unresolved_entries;
  card.lines.push_back(row("Notes resolved", std::to_string(n)));
  card.lines.push_back(row("Documents", notes::format_document_count(d, app.document_deletion_stubs)));
  card.lines.push_back(row("Design notes", std::to_string(g)));
  if (d + g < n) card.lines.push_back(row("Other classes", std::to_string(n - d - g)));
  card.lines.push_back(row("RRV entries", fmt::format("{} bucket-slot / {} file-position", summary.bucket_slot_entries,
                                                      summary.file_position_entries)));
  if (u != 0) card.lines.push_back(row("Unresolved entries", std::to_string(u)));

  card.lines.push_back(space(4));
  const std::optional<nsf::FileHeader>& header = app.file_header;
  if (d > 0) {
    const std::uint64_t stubs = app.document_deletion_stubs;
    const std::string stub_clause =
        stubs == 0  ? std::string()
        : stubs == 1 ? std::string(", 1 of them a deletion stub with no items")
                     : fmt::format(", {} of them deletion stubs with no items", stubs);
    card.lines.push_back(
        line(fmt::format("\u25CF {} documents ready to browse, search and export{}.", d, stub_clause), Tone::Success));
  } else if (n == 0) {
    card.lines.push_back(line(
        "\u26A0 No notes resolved. Most likely causes:\n\u2022 Database has never been instantiated (no RRV bucket "
        "allocated).\n\u2022 Notes live in a summary-bucket layout this build cannot\n  resolve yet.\n\u2022 "
        "Domino-internal database (mail.box, log.nsf) whose layout\n  differs from user mail.",
        Tone::Warning));
  } else if (header && header->master_template) {
    card.lines.push_back(line(fmt::format("\u25CF Design-only template \"{}\": {} design notes, no documents.\n   "
                                          "That is expected for a .ntf - a template carries forms and\n   views, not "
                                          "mail. Untick \"Documents only\" to browse them.",
                                          *header->master_template, g),
                              Tone::Success));
  } else {
    card.lines.push_back(line(fmt::format("\u26A0 {} notes resolved but none carry the DOCUMENT class.\n   Untick "
                                          "\"Documents only\" in the list to browse them.",
                                          n),
                              Tone::Warning));
  }
  if (header && header->ods.raw <= 40) {
    card.lines.push_back(space(4));
    card.lines.push_back(line(
        "\u26A0 Notes 4 database. Fields, message bodies and attachments are read. Attachments here are compressed with "
        "a scheme this build decodes from a reference implementation and has not yet seen on a real Notes 4 file: "
        "each is shown only when it decodes to its recorded size and checksum, and any that does not is listed with "
        "no content. SUPPORT reports the counts.",
        Tone::Warning));
  }
  if (u != 0) {
    const WithheldCensus& census = app.withheld_census;
    card.lines.push_back(space(4));
    card.lines.push_back(line(fmt::format("{} RRV entries were withheld rather than reported as possibly-wrong "
                                          "records:\n\u2022 {} stale entries whose slot now holds a different note "
                                          "(ordinary churn)\n\u2022 {} pointing at non-note allocations (never notes)",
                                          u, census.stale, census.other),
                              Tone::Secondary));
    if (!app.records_by_signature.empty()) {
      std::vector<std::string> parts;
      for (const auto& [signature, count] : app.records_by_signature) parts.push_back(signature_text(signature, count));
      card.lines.push_back(line(fmt::format("   of those non-note targets: {}. A signature of 0x0004 would mean a "
                                            "note record this build could not read; anything else was never a note.",
                                            fmt::join(parts, ", ")),
                                Tone::Secondary));
    }
    if (census.unreadable > 0) {
      card.lines.push_back(line(fmt::format("\u2022 {} note records this build could not parse - these are missed "
                                            "evidence",
                                            census.unreadable),
                                Tone::Warning));
    } else {
      card.lines.push_back(line("\u2022 0 unreadable note records - no evidence was missed", Tone::Success));
    }
  }
}

PanelCard enumeration_card(const App& app) {
  PanelCard card{"NOTE ENUMERATION", {}};
  if (app.enumeration) {
    add_enumeration_counts(app, *app.enumeration, card);
  } else if (!app.open_failure) {
    card.lines.push_back(line("(no database opened yet)", Tone::Secondary));
  } else {
    card.lines.push_back(line("\u26A0 " + *app.open_failure, Tone::Danger));
    if (app.open_diagnosis) add_diagnosis(*app.open_diagnosis, card);
  }
  return card;
}

ui::Color color_of(Tone tone, const ui::Palette& palette) {
  switch (tone) {
    case Tone::Text: return palette.text;
    case Tone::Secondary: return palette.secondary_text;
    case Tone::Accent: return palette.accent;
    case Tone::Success: return palette.success;
    case Tone::Warning: return palette.warning;
    case Tone::Danger: return palette.danger;
  }
  return palette.text;
}

}  // namespace

std::vector<PanelCard> describe_file_identification(const App& app) {
  std::vector<PanelCard> cards;
  if (!app.evidence_path) return cards;
  cards.push_back(identification_card(app));
  if (app.file_header) cards.push_back(database_card(app, *app.file_header));
  cards.push_back(enumeration_card(app));
  return cards;
}

void draw_file_identification_panel(const App& app, const ui::Palette& palette) {
  const std::vector<PanelCard> cards = describe_file_identification(app);
  if (cards.empty()) return;
  ImGui::Dummy(ImVec2(0, 12));
  bool first = true;
  for (const PanelCard& card : cards) {
    if (!first) ImGui::Dummy(ImVec2(0, 10));
    first = false;
    ui::Card frame(palette);
    ui::add_text(card.heading, 11, palette.accent, ui::Family::Semibold);
    ImGui::Dummy(ImVec2(0, 6));
    for (const PanelLine& entry : card.lines) {
      switch (entry.kind) {
        case PanelLine::Kind::Space: ImGui::Dummy(ImVec2(0, entry.size)); break;
        case PanelLine::Kind::Row: ui::add_label_value_row(palette, entry.label, entry.text, entry.monospace); break;
        case PanelLine::Kind::Line:
          ui::add_wrapped_text(entry.text, entry.size, color_of(entry.tone, palette),
                               entry.strong ? ui::Family::Semibold : ui::Family::Proportional);
          break;
      }
    }
  }
}

}  // namespace app
