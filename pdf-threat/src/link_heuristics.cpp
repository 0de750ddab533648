#include "pdf_threat/link_heuristics.hpp"

#include <arpa/inet.h>

#include <array>
#include <string>

#include "base/utf8.hpp"
#include "pdf_text.hpp"
#include "base/ascii.hpp"

namespace pdf_threat {

namespace {

struct Brand {
  std::string_view display_name;
  std::vector<std::string_view> keywords;
  std::vector<std::string_view> own_domains;
};

const std::array<Brand, 10>& brands() {
  static const std::array<Brand, 10> table = {{
      {"Microsoft / Office 365",
       {"microsoft", "office365", "office-365", "ms365", "msft", "msonline", "outlook", "onedrive", "sharepoint",
        "azure", "onmicrosoft", "teams-microsoft"},
       {"microsoft.com", "microsoftonline.com", "office.com", "office365.com", "outlook.com", "live.com",
        "hotmail.com", "onedrive.com", "sharepoint.com", "azure.com", "windows.net", "msft.net", "msn.com",
        "bing.com", "skype.com", "onmicrosoft.com"}},
      {"Google",
       {"google", "gmail", "gsuite", "googledrive", "googledocs", "googleworkspace"},
       {"google.com", "gmail.com", "googleapis.com", "gstatic.com", "googleusercontent.com", "youtube.com",
        "withgoogle.com"}},
      {"Apple", {"apple", "icloud", "appleid", "itunes"}, {"apple.com", "icloud.com", "itunes.com"}},
      {"Amazon / AWS",
       {"amazon", "aws"},
       {"amazon.com", "amazon.co.uk", "amazon.de", "amazon.co.jp", "amazonaws.com", "aws.com", "awsstatic.com",
        "cloudfront.net", "media-amazon.com"}},
      {"PayPal", {"paypal"}, {"paypal.com", "paypalobjects.com"}},
      {"DocuSign", {"docusign"}, {"docusign.com", "docusign.net"}},
      {"Adobe", {"adobe"}, {"adobe.com", "adobelogin.com", "acrobat.com", "adobe.io"}},
      {"Dropbox", {"dropbox"}, {"dropbox.com", "dropboxusercontent.com"}},
      {"LinkedIn", {"linkedin"}, {"linkedin.com", "licdn.com"}},
      {"Meta / Facebook",
       {"facebook", "instagram", "whatsapp"},
       {"facebook.com", "fb.com", "fbcdn.net", "instagram.com", "whatsapp.com", "messenger.com"}},
  }};
  return table;
}

constexpr std::array<std::string_view, 18> shortener_hosts = {
    "bit.ly", "tinyurl.com", "goo.gl",  "ow.ly", "is.gd",  "buff.ly",     "rebrand.ly", "cutt.ly", "t.ly",
    "rb.gy",  "shorturl.at", "tiny.cc", "s.id",  "bl.ink", "t.co",        "lnkd.in",    "fb.me",   "youtu.be"};

constexpr std::array<std::string_view, 31> low_reputation_tlds = {
    "tk",   "ml",   "ga",   "cf",  "gq",  "xyz",    "top",  "click", "icu",  "monster", "buzz",
    "country", "stream", "trade", "review", "loan", "bid", "win",  "men",   "racing", "online", "site",
    "live", "world", "fit", "rest", "support", "lol", "gdn", "zip", "mov"};

constexpr std::array<std::string_view, 24> credential_path_words = {
    "login",          "signin",         "sign-in",        "logon",          "log-on",         "authenticate",
    "auth/",          "authorize",      "verify",         "verification",   "validate",       "mfa",
    "2fa",            "two-factor",     "secure-",        "session",        "reset-password", "password-reset",
    "update-account", "confirm-account", "billing-update", "payment-update", "unlock-account", "reactivate"};

using base::ascii_lower;

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

bool parses_as_ip(const std::string& host) {
  unsigned char buffer[16];
  if (inet_pton(AF_INET, host.c_str(), buffer) == 1) return true;
  if (inet_pton(AF_INET6, host.c_str(), buffer) == 1) return true;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner = host.substr(1, host.size() - 2);
    return inet_pton(AF_INET6, inner.c_str(), buffer) == 1;
  }
  return false;
}

enum class WritingSystem { none, latin, cyrillic, greek, hebrew, arabic, cjk };

WritingSystem writing_system(char32_t cp) {
  if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z')) return WritingSystem::latin;
  if (cp >= 0x0400 && cp <= 0x04FF) return WritingSystem::cyrillic;
  if (cp >= 0x0370 && cp <= 0x03FF) return WritingSystem::greek;
  if (cp >= 0x0590 && cp <= 0x05FF) return WritingSystem::hebrew;
  if (cp >= 0x0600 && cp <= 0x06FF) return WritingSystem::arabic;
  if (cp >= 0x4E00 && cp <= 0x9FFF) return WritingSystem::cjk;
  return WritingSystem::none;
}

bool mixes_writing_systems(std::string_view host) {
  WritingSystem seen = WritingSystem::none;
  for (std::size_t pos = 0; pos < host.size();) {
    const WritingSystem ws = writing_system(base::next_scalar(host, pos));
    if (ws == WritingSystem::none) continue;
    if (seen != WritingSystem::none && seen != ws) return true;
    seen = ws;
  }
  return false;
}

bool belongs_to(std::string_view host, const Brand& brand) {
  for (const std::string_view domain : brand.own_domains) {
    if (host == domain) return true;
    if (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// The host of an authority: after the last "@", without a port. A bracketed IPv6 literal keeps
// everything up to its closing bracket, so its own colons are never taken for a port separator.
std::string_view host_of(std::string_view authority) {
  const std::size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close != std::string_view::npos) return host.substr(0, close + 1);
  }
  const std::size_t colon = host.rfind(':');
  return colon == std::string_view::npos ? host : host.substr(0, colon);
}

void check_host(std::string_view raw_host, std::vector<std::string>& reasons) {
  const std::string host = unicode_lower(raw_host);
  if (parses_as_ip(host)) reasons.emplace_back("IP-address host (no domain)");
  for (const std::string_view shortener : shortener_hosts) {
    if (host == shortener) {
      reasons.push_back("URL shortener (" + host + ") - target hidden");
      break;
    }
  }
  if (mixes_writing_systems(host)) reasons.emplace_back("mixed-script host (homograph risk)");
  if (contains(host, "xn--")) reasons.emplace_back("punycode IDN - verify visually");
  for (const Brand& brand : brands()) {
    bool impersonated = false;
    for (const std::string_view keyword : brand.keywords) {
      if (!contains(host, keyword)) continue;
      impersonated = !belongs_to(host, brand);
      break;
    }
    if (impersonated) {
      reasons.push_back("possible " + std::string(brand.display_name) + " impersonation (host not canonical)");
      break;
    }
  }
  const std::size_t dot = host.rfind('.');
  const std::string label = dot == std::string::npos ? host : host.substr(dot + 1);
  for (const std::string_view tld : low_reputation_tlds) {
    if (label == tld) {
      reasons.push_back("low-reputation TLD (." + label + ")");
      break;
    }
  }
}

}  // namespace

std::vector<std::string> assess_url(std::string_view raw_link) {
  std::vector<std::string> reasons;
  const std::string text = base::utf8_lossy(raw_link);
  const std::string_view link = base::trim_unicode_white_space(text);
  const std::string lowered = ascii_lower(link);
  if (count_code_points(link) >= 4) {
    if (lowered.starts_with("data:")) reasons.emplace_back("data: scheme - inline payload");
    if (lowered.starts_with("file:")) reasons.emplace_back("file: scheme - local-file access");
    if (lowered.starts_with("javascript:")) reasons.emplace_back("javascript: scheme");
    if (lowered.starts_with("ftp:") || lowered.starts_with("ftps:")) reasons.emplace_back("ftp: scheme");
    if (lowered.starts_with("http://")) reasons.emplace_back("non-HTTPS");
  }
  const std::size_t separator = link.find("://");
  const std::string_view rest = separator == std::string_view::npos ? link : link.substr(separator + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (contains(authority, "@")) reasons.emplace_back("userinfo (foo@host) in URL - visual obfuscation trick");
  const std::string_view host = host_of(authority);
  if (!host.empty()) check_host(host, reasons);

  const std::size_t slash = rest.find('/');
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  path = path.substr(0, path.find_first_of("?#"));
  const std::string lowered_path = unicode_lower(path);
  for (const std::string_view word : credential_path_words) {
    if (contains(lowered_path, word)) {
      reasons.push_back("path looks like a credential portal (matched '" + std::string(word) + "')");
      break;
    }
  }
  return reasons;
}

std::uint8_t grade_link_reasons(const std::vector<std::string>& reasons) {
  const auto any = [&](auto&& test) {
    for (const std::string& r : reasons) {
      if (test(r)) return true;
    }
    return false;
  };
  if (any([](const std::string& r) {
        return r.starts_with("data: scheme") || r.starts_with("file: scheme") || r.starts_with("javascript: scheme");
      })) {
    return 2;
  }
  if (any([](const std::string& r) { return contains(r, "impersonation"); }) &&
      any([](const std::string& r) { return contains(r, "credential portal"); })) {
    return 2;
  }
  static constexpr std::array<std::string_view, 10> warning_markers = {
      "IP-address host", "URL shortener",     "mixed-script host",  "punycode",  "ftp: scheme",
      "impersonation",   "credential portal", "low-reputation TLD", "userinfo",  "auto-fires when PDF"};
  if (any([](const std::string& r) {
        for (const std::string_view marker : warning_markers) {
          if (contains(r, marker)) return true;
        }
        return false;
      })) {
    return 1;
  }
  return 0;
}

}  // namespace pdf_threat
