#pragma once
// What a conversion of a note into a mail format does not carry: the fixed statements per target
// format, as manifest comment lines and as the README stored in MSG files.

#include <string>
#include <string_view>
#include <vector>

namespace exports {

enum class ConversionTarget { Pst = 0, Msg = 1, Eml = 2 };

std::string_view conversion_target_label(ConversionTarget target);

// The statements of the target, the common ones first.
std::vector<std::string_view> not_carried_statements(ConversionTarget target);

// "# conversion_target,{label}" then one "# not_carried,{statement}" per statement of the target,
// the common ones first; every line ends in a line feed. Statements are not CSV-quoted.
std::string list_not_carried_statements(ConversionTarget target);

// The ASCII README stored inside every MSG file, lines ended by CR LF.
std::string render_conversion_fidelity_readme();

}  // namespace exports
