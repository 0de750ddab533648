#include <gtest/gtest.h>

#include <string>

#include "correspondence/comm_map.hpp"

namespace {

using correspondence::abbreviate_notes_name;
using correspondence::identify_contact;
using correspondence::make_contact_key;

TEST(AbbreviateNotesName, DropsLabelsAndEmptyComponents) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"CN=Jane Roe/OU=Sales/O=Acme", "Jane Roe/Sales/Acme"},
      {"Jane Roe / Acme", "Jane Roe/Acme"},
      {"CN=/O=Acme", "Acme"},
      {"CN=Jane/Dept.=Sales", "Jane/Dept.=Sales"},  // "=" at position 5: not a label
      {"CN=Jane/1=Sales", "Jane/1=Sales"},          // a digit before "=": not a label
      {"C1=Jane", "C1=Jane"},
      {"a//b", "a/b"},
      {"", ""},
      {"/", ""},
      {" cn= Jane ", "Jane"},
      {"cn = Jane", "cn = Jane"},  // a blank before "=": not a label
      {"=Jane", "=Jane"},
      {"Martin Cox", "Martin Cox"},
  };
  for (const auto& c : cases) EXPECT_EQ(abbreviate_notes_name(c.name), c.expected) << c.name;
}

TEST(MakeContactKey, AddressesNotesNamesAndNobody) {
  struct Case {
    std::string entry;
    std::string key;
    bool address;
  };
  const Case cases[] = {
      {"\"Jane Roe\" <Jane.Roe@Example.COM>", "jane.roe@example.com", true},
      {"(jane@example.com), and more", "jane@example.com", true},
      {"jane@example.com; bob@example.com", "jane@example.com", true},
      {"CN=Jane Roe/O=Acme", "jane roe/acme", false},
      {"''", "", false},
      {"  ' \"  ", "", false},
      {"", "", false},
      // A Notes name with a domain is one person, not an address of the whole organisation.
      {"Jane Roe/Acme@Acme", "jane roe/acme@acme", false},
      {"CN=Jane Roe/O=Acme@Acme", "jane roe/acme@acme", false},
      // A lone "@" between words names the person, not "@".
      {"Charles Connell @ Lotus", "charles connell @ lotus", false},
      {"Bob <Jane Roe/Acme@Acme>", "bob <jane roe/acme@acme>", false},
      // Placeholders of NUL bytes and other invisible entries name nobody.
      {std::string("\0\0", 2), "", false},
      {"\x01\t\x7f", "", false},
      {"<>", "<>", false},
      {"a <b@c>", "b@c", true},
      {"\xff@x.com", "\xef\xbf\xbd@x.com", true},
  };
  for (const auto& c : cases) {
    const auto identity = identify_contact(c.entry);
    EXPECT_EQ(identity.key, c.key) << c.entry;
    EXPECT_EQ(identity.address, c.address) << c.entry;
    EXPECT_EQ(make_contact_key(c.entry), c.key) << c.entry;
  }
}

}  // namespace
