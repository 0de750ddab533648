/*
 * Picks an Outlook message class and folder for a form name by searching a fixed table from the
 * top; the views returned point at string literals, so they outlive the call.
 */
#include "exports/message_class.hpp"

#include <array>
#include <string>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace exports {
namespace {

struct FormRow {
  std::string_view form;
  std::string_view message_class;
  std::string_view folder;
};

// Keys must be lower case with no outer white space, since the lookup normalises only the form it
// is given.
constexpr std::array<FormRow, 19> kForms{{
    {"memo", "IPM.Note", "Mail"},
    {"reply", "IPM.Note", "Mail"},
    {"returnreceipt", "IPM.Note", "Mail"},
    {"deliveryreport", "IPM.Note", "Mail"},
    {"replywithhistory", "IPM.Note", "Mail"},
    {"nondeliveryreport", "IPM.Note", "Mail"},
    {"task", "IPM.Task", "Tasks"},
    {"todo", "IPM.Task", "Tasks"},
    {"taskrequest", "IPM.Task", "Tasks"},
    {"note", "IPM.StickyNote", "Notes"},
    {"stickynote", "IPM.StickyNote", "Notes"},
    {"group", "IPM.Contact", "Contacts"},
    {"person", "IPM.Contact", "Contacts"},
    {"contact", "IPM.Contact", "Contacts"},
    {"notice", "IPM.Appointment", "Calendar"},
    {"calendar", "IPM.Appointment", "Calendar"},
    {"appointment", "IPM.Appointment", "Calendar"},
    {"journal", "IPM.Activity", "Journal"},
    {"journalentry", "IPM.Activity", "Journal"},
}};

}  // namespace

MessageClassMapping map_form_to_message_class(std::string_view form) {
  // Only the ends are trimmed: " Memo " matches "memo", but "Reply With History" keeps its inner
  // spaces and ends up in "Unfiled".
  const std::string name = base::ascii_lower(base::trim_unicode_white_space(form));
  for (const FormRow& row : kForms) {
    if (row.form == name) return {row.message_class, row.folder, true};
  }
  return {"IPM.Note", "Unfiled", false};
}

}  // namespace exports
