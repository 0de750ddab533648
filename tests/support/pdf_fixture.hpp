#pragma once
// Builds small PDF documents for tests: numbered objects written in order with a correct
// cross-reference table, so readers open them without repairing anything.

#include <string>
#include <vector>

namespace test_support {

class PdfFixture {
 public:
  // Adds an object ("<< ... >>", "[ ... ]", "(text)", ...) and returns its number.
  int add(std::string body);
  // Adds a stream object; /Length is written from the data, `entries` are further dictionary entries.
  int add_stream(const std::string& entries, const std::string& data);
  // Reserves a number now and fills it later, for objects that refer to one another.
  int reserve();
  void set(int number, std::string body);

  // The document with the given trailer entries (for example "/Root 1 0 R").
  std::string build(const std::string& trailer_entries) const;

 private:
  std::vector<std::string> bodies_;
};

// "n 0 R"
std::string pdf_ref(int number);

// A PDF literal string holding the bytes, with "(", ")" and "\" escaped.
std::string pdf_literal(const std::string& bytes);

// A PDF hexadecimal string holding the bytes.
std::string pdf_hex(const std::string& bytes);

}  // namespace test_support
