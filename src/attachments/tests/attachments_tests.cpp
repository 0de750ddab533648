#include "attachments/attachments.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace attachments {
namespace {

TEST(AttachmentNames, LowerCaseExtensionOfTheFinalComponent) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Report.PDF", "pdf"}, {"data.tar.gz", "gz"},     {"name.", ""},          {"README", std::nullopt},
      {".bashrc", std::nullopt}, {"..", std::nullopt}, {"dir\\sub\\file.TXT", "txt"}, {"a.b/c", std::nullopt},
      {"a/b.Doc/", "doc"},      {"", std::nullopt},
  };
  for (const auto& [name, extension] : cases) EXPECT_EQ(extract_lowercase_extension(name), extension) << name;
}

TEST(AttachmentNames, DeclaredExtensionFitsTheSniffedKind) {
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"zip", "docx", true},  {"ole2", "msg", true},  {"zip", "xlsm", false}, {"ole2", "dot", false},
      {"exe", "dll", false},  {"ole2", "ole2", false}, {"jpg", "JPG", false},  {"png", "png", true},
      {"png", "", false},     {"gz", "tgz", true},    {"tif", "tiff", true},  {"jpg", "jpe", true},
  };
  for (const auto& [kind, extension, fits] : cases) {
    EXPECT_EQ(matches_declared_extension(kind, extension), fits) << kind << " " << extension;
  }
}

}  // namespace
}  // namespace attachments
