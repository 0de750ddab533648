#include "ui/fonts.hpp"

#include <imgui.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <span>

#include "embedded/font_files.hpp"
#include "shared/file_io.hpp"
#include "shared/text.hpp"
#include "base/ascii.hpp"

namespace ui {
namespace {

// The sizes each family is baked at: every text and icon size the program draws.
constexpr float kProportionalSizes[] = {12, 10, 10.5f, 11, 11.5f, 12.5f, 13, 14, 15, 16, 17, 20, 22};  // 12 first: the default font
constexpr float kMonospaceSizes[] = {12, 10, 10.5f, 11};
constexpr float kSemiboldSizes[] = {12, 10.5f, 11, 11.5f, 13, 15, 17};
constexpr float kPhosphorSizes[] = {12, 15, 16, 20, 28, 30};
constexpr float kItalicSizes[] = {11, 11.5f};  // note bodies and empty field values
constexpr float kBodySize = 12;

// Characters baked for text faces at every size: European scripts, punctuation and the symbols the
// program's own texts use. The atlas holds every glyph at every size, so the large blocks evidence
// text may need (further symbols, CJK, Hangul) are baked at the body size only (see body_ranges).
constexpr ImWchar kTextRanges[] = {
    0x0020, 0x024F,  // Basic Latin .. Latin Extended-B
    0x0370, 0x03FF,  // Greek
    0x0400, 0x04FF,  // Cyrillic
    0x2000, 0x206F,  // General Punctuation
    0x20A0, 0x20CF,  // currency
    0x2190, 0x21FF,  // arrows
    0x25A0, 0x25FF,  // geometric shapes
    0x2600, 0x26FF,  // miscellaneous symbols
    0xFFFD, 0xFFFD,  // replacement character
    0,
};
constexpr ImWchar kBodyExtraRanges[] = {
    0x0250, 0x036F,  // IPA, spacing modifiers, combining diacritical marks
    0x0500, 0x052F,  // Cyrillic Supplement
    0x1E00, 0x1EFF,  // Latin Extended Additional
    0x2100, 0x218F,  // letterlike, number forms
    0x2200, 0x259F,  // mathematical operators, technical, enclosed alphanumerics, box drawing, blocks
    0x2700, 0x27BF,  // dingbats
    0x2B00, 0x2BFF,  // miscellaneous symbols and arrows
    0,
};
constexpr ImWchar kPhosphorRanges[] = {0xE000, 0xF8FF, 0};

// Text ranges plus further symbols, Japanese (kana and common kanji), Korean and fullwidth forms,
// for the body size.
const ImWchar* body_ranges() {
  static ImVector<ImWchar> ranges = [] {
    ImFontGlyphRangesBuilder builder;
    builder.AddRanges(kTextRanges);
    builder.AddRanges(kBodyExtraRanges);
    ImFontAtlas scratch;
    builder.AddRanges(scratch.GetGlyphRangesJapanese());
    builder.AddRanges(scratch.GetGlyphRangesKorean());
    ImVector<ImWchar> built;
    builder.BuildRanges(&built);
    return built;
  }();
  return ranges.Data;
}

std::span<const unsigned char> embedded_face(std::string_view key, FaceSet set) {
  const bool plex = set == FaceSet::Plex;
  if (key == kInterKey) return embedded::font_files(plex ? "plex-regular" : "inter-regular");
  if (key == kSemiboldKey) return embedded::font_files(plex ? "plex-semibold" : "inter-semibold");
  return embedded::font_files(key);
}

// System font files, read once per process and kept for the atlas, which reads them when it is
// built and rebuilt.
const std::string* read_system_font(const char* path) {
  constexpr std::size_t kLargestFontFile = 64u << 20;
  static std::map<std::string, std::string> cache;
  auto found = cache.find(path);
  if (found == cache.end()) {
    base::Result<std::string> bytes = shared::read_whole_file(path, kLargestFontFile);
    found = cache.emplace(path, bytes.ok() ? std::move(bytes).value() : std::string()).first;
  }
  return found->second.empty() ? nullptr : &found->second;
}

std::string font_name(Family family, float size) {
  static constexpr const char* kNames[] = {"proportional", "monospace", "semibold", "phosphor", "italic"};
  return std::string(kNames[static_cast<int>(family)]) + "@" + std::to_string(static_cast<int>(size));
}

// The first face of each font built, by font name.
std::map<std::string, std::string, std::less<>>& first_faces() {
  static std::map<std::string, std::string, std::less<>> faces;
  return faces;
}

// The system font of a key, or none.
const SystemFont* find_system_font(std::string_view key) {
  if (key == italic_system_font().key) return &italic_system_font();
  for (const SystemFont& sys : system_fonts()) {
    if (sys.key == key) return &sys;
  }
  return nullptr;
}

class AtlasBuilder {
 public:
  AtlasBuilder(ImFontAtlas& atlas, FaceSet set) : atlas_(atlas), set_(set) {}

  // Adds one family at one size: the first face starts a font, the others merge into it.
  void add_family(Family family, const std::vector<std::string>& faces, float size) {
    bool first = true;
    const std::string name = font_name(family, size);
    for (const std::string& key : faces) {
      ImFontConfig cfg;
      cfg.SizePixels = size;
      cfg.MergeMode = !first;
      std::snprintf(cfg.Name, sizeof cfg.Name, "%s", first ? name.c_str() : key.c_str());
      // Horizontal oversampling sharpens small text; large text and fallback faces do without.
      cfg.OversampleH = first && size < 15 ? 2 : 1;
      cfg.OversampleV = 1;
      const bool added = key == kToolkitDefaultKey ? atlas_.AddFontDefault(&cfg) != nullptr
                                                   : add_face(cfg, key, family, size);
      if (added && first) first_faces()[name] = key;
      if (added) first = false;
    }
  }

 private:
  bool add_face(ImFontConfig& cfg, const std::string& key, Family family, float size) {
    std::span<const unsigned char> data = embedded_face(key, set_);
    if (data.empty()) {
      if (const SystemFont* sys = find_system_font(key)) {
        if (const std::string* bytes = read_system_font(sys->path)) {
          data = {reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()};
        }
      }
    }
    if (data.empty()) return false;
    cfg.FontData = const_cast<unsigned char*>(data.data());  // read only; the atlas never writes it
    cfg.FontDataSize = static_cast<int>(data.size());
    cfg.FontDataOwnedByAtlas = false;
    if (key == kPhosphorKey) {
      cfg.GlyphRanges = kPhosphorRanges;
      cfg.PixelSnapH = true;
    } else if (size == kBodySize && family != Family::Semibold) {
      cfg.GlyphRanges = body_ranges();
    } else {
      cfg.GlyphRanges = kTextRanges;
    }
    atlas_.AddFont(&cfg);
    return true;
  }

  ImFontAtlas& atlas_;
  FaceSet set_;
};

}  // namespace

FaceSet choose_face_set(const char* tarnwick_font) {
  // Exactly four characters equal to "plex" ignoring ASCII case are four ASCII bytes, so the
  // byte comparison also settles the UTF-8 and length conditions.
  if (tarnwick_font == nullptr || std::strlen(tarnwick_font) != 4) return FaceSet::Inter;
  return base::equals_ignoring_ascii_case(tarnwick_font, "plex") ? FaceSet::Plex : FaceSet::Inter;
}

const std::array<SystemFont, 6>& system_fonts() {
  // Debian's packaged faces closest in coverage to the six system fonts the program falls back on:
  // a UI sans face, a symbol face, three CJK faces and a monochrome emoji face.
  static const std::array<SystemFont, 6> fonts = {{
      {"segoe-ui", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
      {"segoe-ui-symbol", "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf"},
      {"ms-yahei", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"},
      {"ms-gothic", "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc"},
      {"malgun-gothic", "/usr/share/fonts/truetype/noto/NotoSansMono-Regular.ttf"},
      {"segoe-ui-emoji", "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf"},
  }};
  return fonts;
}

const SystemFont& italic_system_font() {
  static const SystemFont font{kItalicKey, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf"};
  return font;
}

FontFamilies plan_font_families(const std::vector<std::string>& readable_system_fonts) {
  FontFamilies f;
  f.proportional = {std::string(kInterKey), std::string(kPhosphorKey), std::string(kToolkitDefaultKey)};
  f.monospace = {std::string(kMonoKey), std::string(kToolkitDefaultKey)};
  bool italic_readable = false;
  for (const std::string& key : readable_system_fonts) {
    if (key == kItalicKey) {
      italic_readable = true;
      continue;
    }
    f.proportional.push_back(key);
    f.monospace.push_back(key);
  }
  f.proportional.emplace_back(kEmojiKey);
  f.monospace.emplace_back(kEmojiKey);
  f.semibold = {std::string(kSemiboldKey)};
  f.phosphor = {std::string(kPhosphorKey)};
  if (italic_readable) f.italic.emplace_back(kItalicKey);
  f.italic.insert(f.italic.end(), f.proportional.begin(), f.proportional.end());
  return f;
}

FontFamilies install_fonts(ImFontAtlas& atlas) {
  const FaceSet set = choose_face_set(std::getenv("TARNWICK_FONT"));
  std::vector<std::string> readable;
  for (const SystemFont& sys : system_fonts()) {
    if (read_system_font(sys.path) != nullptr) readable.emplace_back(sys.key);
  }
  if (read_system_font(italic_system_font().path) != nullptr) readable.emplace_back(kItalicKey);
  const FontFamilies families = plan_font_families(readable);

  atlas.Clear();
  AtlasBuilder builder(atlas, set);
  for (float size : kProportionalSizes) builder.add_family(Family::Proportional, families.proportional, size);
  for (float size : kMonospaceSizes) builder.add_family(Family::Monospace, families.monospace, size);
  for (float size : kSemiboldSizes) builder.add_family(Family::Semibold, families.semibold, size);
  for (float size : kPhosphorSizes) builder.add_family(Family::Phosphor, families.phosphor, size);
  for (float size : kItalicSizes) builder.add_family(Family::Italic, families.italic, size);
  atlas.Build();
  return families;
}

ImFont* find_font(Family family, float size) {
  const std::string name = font_name(family, size);
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  for (ImFont* font : atlas->Fonts) {
    if (font->ConfigData != nullptr && name == font->ConfigData->Name) return font;
  }
  const ImGuiIO& io = ImGui::GetIO();
  return io.FontDefault != nullptr ? io.FontDefault : atlas->Fonts[0];
}

std::string_view first_face(const ImFont* font) {
  if (font == nullptr || font->ConfigData == nullptr) return {};
  const auto found = first_faces().find(std::string_view(font->ConfigData->Name));
  return found == first_faces().end() ? std::string_view() : std::string_view(found->second);
}

bool italic_face_installed() { return first_face(find_font(Family::Italic, kItalicSizes[1])) == kItalicKey; }

ScopedFont::ScopedFont(Family family, float size) { ImGui::PushFont(find_font(family, size)); }
ScopedFont::~ScopedFont() { ImGui::PopFont(); }

std::string icon_text(char32_t code_point) {
  std::string text;
  shared::append_utf8(text, code_point);
  return text;
}

}  // namespace ui
