#pragma once
// Which program the desktop would run to open a saved attachment, and whether that program is the
// one its vendor shipped: the association of the file name's type, the handler's command resolved
// to an executable, and that executable's signature (Authenticode for a PE image, the owning
// package's recorded checksum for anything else).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "integrity/authenticode.hpp"
#include "platform/package_check.hpp"

namespace attachments {

struct HandlerCheck {
  std::string text;
  bool alarm = false;
};

// The fixed warning every verdict ends with.
inline constexpr std::string_view kOpeningWarning =
    "Opening evidence outside this tool hands attacker-chosen bytes to that application, which decides for itself "
    "what to do with embedded script, remote references and auto-executing content. Nothing here can make that "
    "safe; it can only say what is about to run.";

// The extension of a saved file's name for the association: none without a ".", when the only "."
// opens the name, for "..", or when the extension is not valid text.
std::optional<std::string> handler_extension(const std::filesystem::path& saved);

// None when the saved path has no usable extension.
std::optional<HandlerCheck> check_default_handler(const std::filesystem::path& saved,
                                                  const integrity::TrustStore& trust);

// The signature text of an Authenticode result (PE images) or of a package check (anything else).
struct SignatureVerdict {
  std::string text;
  bool broken = false;
};
SignatureVerdict describe_signature(const integrity::SignatureCheck& check);
SignatureVerdict describe_package_check(const platform::PackageCheck& check);

}  // namespace attachments
