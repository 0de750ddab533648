#pragma once
// Examination of one PDF action and its chain of follow-up actions: links, remote files, program
// launches, form imports and submissions, and JavaScript.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qpdf_headers.hpp"

#include "pdf_threat/lib.hpp"
#include "scan_budget.hpp"
#include "stream_reader.hpp"

namespace pdf_threat {

// The document one scan reads, what it appends to, and the bounds it keeps to.
struct ScanContext {
  QPDF& reader;
  std::vector<PdfFinding>& findings;
  ScanBudget& budget;

  // Takes one step of the walk; false once the budget is spent. The reader keeps every warning it
  // meets (even when it prints none), so they are dropped as the walk goes.
  bool step();
};

// Appends the findings of the action and of its follow-up chain, the action's own first. Never
// fails: whatever cannot be read is passed over. A chain that comes back to an action already
// examined in this chain does not examine it again.
void analyze_action(ScanContext& context, QPDFObjectHandle action, const std::string& location,
                    const std::optional<FindingOrigin>& origin);

// The file an action names in its F entry (a string, or the UF or F string of a Filespec dictionary).
std::string action_file_target(QPDFObjectHandle action);

// True for locations whose actions run without a click: the open action and additional actions.
bool is_auto_fire_location(std::string_view location);

struct ScriptText {
  std::string text;
  std::optional<StreamReadError> unread;  // set when a script stream could not be read
};

// The script of a JS entry: a string, or a stream read up to the script cap.
ScriptText read_script_text(QPDFObjectHandle js_entry);

// The entry as text when it is a string object itself (not a reference to one).
std::optional<std::string> direct_string(QPDFObjectHandle entry);

// The object as a dictionary when it is one or a reference to one; never a stream.
std::optional<QPDFObjectHandle> resolve_dictionary(QPDFObjectHandle object);

// A dictionary key without its leading "/", as text.
std::string key_text(const std::string& key);

// Follow-up chains deeper than this stop the scan.
inline constexpr std::size_t max_chain_depth = 256;

}  // namespace pdf_threat
