#pragma once
// The Outlook message class of a Notes document, chosen by the name of the form it was made with,
// and the PST folder a message of that class is filed in.

#include <string_view>

namespace exports {

struct MessageClassMapping {
  std::string_view message_class;
  std::string_view folder;
  bool recognised = false;
};

// The form name is trimmed of Unicode white space and its ASCII letters lower-cased, then compared as
// a whole; an unknown or empty name gives "IPM.Note" in "Unfiled", not recognised.
MessageClassMapping map_form_to_message_class(std::string_view form);

}  // namespace exports
