#include "attachments/attachments.hpp"
#include "shared/text.hpp"

#include <algorithm>

namespace attachments {

bool ends_with_any(std::string_view text, std::span<const std::string_view> endings) {
  return std::any_of(endings.begin(), endings.end(),
                     [&](std::string_view ending) { return text.ends_with(ending); });
}

std::optional<std::string> extract_lowercase_extension(std::string_view name) {
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  const std::size_t separator = name.find_last_of("/\\");
  const std::string_view component = separator == std::string_view::npos ? name : name.substr(separator + 1);
  if (component.empty() || component == "..") return std::nullopt;
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return shared::ascii_lower(component.substr(dot + 1));
}

bool matches_declared_extension(std::string_view kind, std::string_view extension) {
  auto one_of = [&](std::initializer_list<std::string_view> fits) {
    return std::find(fits.begin(), fits.end(), extension) != fits.end();
  };
  if (kind == "gz") return one_of({"gz", "tgz"});
  if (kind == "ole2") return one_of({"db", "doc", "xls", "ppt", "msg", "vsd"});
  if (kind == "jpg") return one_of({"jpg", "jpe", "jpeg"});
  if (kind == "tif") return one_of({"tif", "tiff"});
  if (kind == "zip") return one_of({"zip", "odt", "ods", "odp", "jar", "docx", "xlsx", "pptx", "epub"});
  return kind == extension;
}

}  // namespace attachments
