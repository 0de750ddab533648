#pragma once
// Who wrote to whom: the identity of a correspondent and the short form of a Notes hierarchical name.

#include <string>
#include <string_view>

namespace correspondence {

// One component of a hierarchical name without its attribute label ("OU=Sales" -> "Sales"); a label
// is one or two ASCII letters before the first "=". Trimmed; empty when nothing is left.
std::string normalize_contact_name(std::string_view component);

// "CN=Jane Roe/OU=Sales/O=Acme" -> "Jane Roe/Sales/Acme": components without labels, empty ones
// dropped, joined with "/".
std::string abbreviate_notes_name(std::string_view name);

// The identity of one sender or recipient entry and whether it is an address (rather than a Notes
// name, which may carry a domain after an "@" of its own).
struct ContactIdentity {
  std::string key;
  bool address = false;
};
ContactIdentity identify_contact(std::string_view entry);

// The identity alone: a lower-case address when the entry carries one, otherwise the lower-case
// abbreviated Notes name; empty when the entry names nobody.
std::string make_contact_key(std::string_view entry);

}  // namespace correspondence
