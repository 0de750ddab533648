#include "ui/fonts.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <utility>

// The font reader the toolkit builds its atlas with, here to read which face has a character.
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>

#include "embedded/font_files.hpp"
#include "shared/file_io.hpp"
#include "shared/text.hpp"
#include "base/ascii.hpp"

namespace ui {
namespace {

// The sizes each family is baked at: every text and icon size the program draws, half points
// included. 12 comes first: the default font.
constexpr float kProportionalSizes[] = {12, 9.5f, 10, 10.5f, 11, 11.5f, 12.5f, 13, 14, 15, 16, 17, 20, 22};
constexpr float kMonospaceSizes[] = {12, 9, 9.5f, 10, 10.5f, 11};
constexpr float kSemiboldSizes[] = {12, 10.5f, 11, 11.5f, 13, 15, 17};
constexpr float kPhosphorSizes[] = {12, 15, 16, 20, 28, 30};
constexpr float kItalicSizes[] = {11, 11.5f};  // note bodies and empty field values
constexpr float kBodySize = 12;

// Characters every text face is built with: European scripts, punctuation and the symbols the
// program's own texts use. Other characters join them when a text first asks for them.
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
constexpr ImWchar kPhosphorRanges[] = {0xE000, 0xF8FF, 0};

// The characters asked for beyond the base ranges, in the order they were first asked for. An
// atlas built with the first n of them is rebuilt once more were asked for.
struct GlyphRequests {
  static constexpr std::int32_t kInRanges = -2, kNotAsked = -1;
  std::vector<std::int32_t> order = std::vector<std::int32_t>(0x10000, kNotAsked);  // index into `asked`
  std::vector<ImWchar> asked;

  GlyphRequests() {
    for (const ImWchar* range = kTextRanges; range[0] != 0; range += 2) {
      for (char32_t c = range[0]; c <= range[1]; ++c) order[c] = kInRanges;
    }
  }
};

GlyphRequests& glyph_requests() {
  static GlyphRequests requests;
  return requests;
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

// The font's name in the atlas: the family and the size, half points kept ("proportional@11.5").
std::string font_name(Family family, float size) {
  static constexpr const char* kNames[] = {"proportional", "monospace", "semibold", "phosphor", "italic"};
  char name[48];
  std::snprintf(name, sizeof name, "%s@%g", kNames[static_cast<int>(family)], static_cast<double>(size));
  return name;
}

// The system font of a key, or none.
const SystemFont* find_system_font(std::string_view key) {
  if (key == italic_system_font().key) return &italic_system_font();
  for (const SystemFont& sys : system_fonts()) {
    if (sys.key == key) return &sys;
  }
  return nullptr;
}

// The face key equal to `name`, as the program's own constant, which outlives any atlas (the atlas
// keeps the names of its faces only while it lives); empty for a name that is no face key.
std::string_view face_key(std::string_view name) {
  for (std::string_view key : {kInterKey, kSemiboldKey, kMonoKey, kEmojiKey, kPhosphorKey, kToolkitDefaultKey}) {
    if (key == name) return key;
  }
  const SystemFont* sys = find_system_font(name);
  return sys != nullptr ? sys->key : std::string_view();
}

// The first face of each font built, by font name.
std::map<std::string, std::string_view, std::less<>>& first_faces() {
  static std::map<std::string, std::string_view, std::less<>> faces;
  return faces;
}

class AtlasBuilder {
 public:
  AtlasBuilder(ImFontAtlas& atlas, FaceSet set, const ImWchar* text_ranges)
      : atlas_(atlas), set_(set), text_ranges_(text_ranges) {}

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
                                                   : add_face(cfg, key);
      if (added && first) first_faces()[name] = face_key(key);
      if (added) first = false;
    }
  }

 private:
  bool add_face(ImFontConfig& cfg, const std::string& key) {
    std::span<const unsigned char> data = embedded_face(key, set_);
    if (data.empty()) {
      if (const SystemFont* sys = find_system_font(key)) {
        if (const std::string* bytes = read_system_font(sys->path)) {
          data = {reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()};
          cfg.FontNo = sys->face_index;
        }
      }
    }
    if (data.empty()) return false;
    stbtt_fontinfo info;
    const int offset = stbtt_GetFontOffsetForIndex(data.data(), cfg.FontNo);
    if (offset < 0 || stbtt_InitFont(&info, data.data(), offset) == 0) return false;  // not a face it can read
    // The toolkit sizes a face by its line (ascent to descent), which faces make taller or shorter
    // against their letters: the CJK and Thai faces' letters would come out a third smaller. So a
    // fallback face is sized to give its letters the em of the font's first face.
    const float line_per_em = stbtt_ScaleForMappingEmToPixels(&info, 1) / stbtt_ScaleForPixelHeight(&info, 1);
    if (!cfg.MergeMode) {
      em_pixels_ = cfg.SizePixels / line_per_em;
    } else if (key != kPhosphorKey) {
      cfg.SizePixels = em_pixels_ * line_per_em;
    }
    cfg.FontData = const_cast<unsigned char*>(data.data());  // read only; the atlas never writes it
    cfg.FontDataSize = static_cast<int>(data.size());
    // The toolkit copies face data it does not own, once per font: for the CJK collections at every
    // size that is gigabytes. Given as owned it is not copied; disowned once added, it is not freed.
    cfg.FontDataOwnedByAtlas = true;
    if (key == kPhosphorKey) {
      cfg.GlyphRanges = kPhosphorRanges;
      cfg.PixelSnapH = true;
    } else {
      cfg.GlyphRanges = text_ranges_;
    }
    atlas_.AddFont(&cfg);
    atlas_.ConfigData.back().FontDataOwnedByAtlas = false;
    return true;
  }

  ImFontAtlas& atlas_;
  FaceSet set_;
  const ImWchar* text_ranges_;
  float em_pixels_ = 0;  // the em of the font being added, in pixels
};

// Each face's own character map, read with the font reader the toolkit uses, by face data and
// index; emptied when the atlas is rebuilt, since face data the atlas owns goes with it.
std::map<std::pair<const void*, int>, std::optional<stbtt_fontinfo>>& face_infos() {
  static std::map<std::pair<const void*, int>, std::optional<stbtt_fontinfo>> infos;
  return infos;
}

// What an atlas was last built from, for its rebuilds.
struct InstalledFonts {
  FontFamilies families;
  FaceSet set = FaceSet::Inter;
  std::size_t asked_built = 0;  // how many of the asked characters it holds
  ImVector<ImWchar> ranges;     // the text faces' ranges, kept while the atlas lives
};
std::map<const ImFontAtlas*, InstalledFonts>& installed_fonts() {
  static std::map<const ImFontAtlas*, InstalledFonts> installed;
  return installed;
}

void build_atlas(ImFontAtlas& atlas, InstalledFonts& fonts) {
  atlas.Clear();
  face_infos().clear();
  const std::vector<ImWchar>& asked = glyph_requests().asked;
  ImFontGlyphRangesBuilder ranges;
  ranges.AddRanges(kTextRanges);
  for (ImWchar c : asked) ranges.AddChar(c);
  fonts.ranges.clear();
  ranges.BuildRanges(&fonts.ranges);
  fonts.asked_built = asked.size();
  AtlasBuilder builder(atlas, fonts.set, fonts.ranges.Data);
  const FontFamilies& families = fonts.families;
  for (float size : kProportionalSizes) builder.add_family(Family::Proportional, families.proportional, size);
  for (float size : kMonospaceSizes) builder.add_family(Family::Monospace, families.monospace, size);
  for (float size : kSemiboldSizes) builder.add_family(Family::Semibold, families.semibold, size);
  for (float size : kPhosphorSizes) builder.add_family(Family::Phosphor, families.phosphor, size);
  for (float size : kItalicSizes) builder.add_family(Family::Italic, families.italic, size);
  atlas.Build();
}

const stbtt_fontinfo* face_info(const ImFontConfig& cfg) {
  auto [found, added] = face_infos().try_emplace({cfg.FontData, cfg.FontNo});
  if (added) {
    const auto* data = static_cast<const unsigned char*>(cfg.FontData);
    const int offset = stbtt_GetFontOffsetForIndex(data, cfg.FontNo);
    stbtt_fontinfo info;
    if (offset >= 0 && stbtt_InitFont(&info, data, offset) != 0) found->second = info;
  }
  return found->second ? &*found->second : nullptr;
}

// Asks for one character: one the atlas is not built with is added by the next rebuild.
void request_glyph(char32_t c) {
  GlyphRequests& requests = glyph_requests();
  if (c > 0xFFFF || requests.order[c] != GlyphRequests::kNotAsked || !is_drawn_character(c)) return;
  requests.order[c] = static_cast<std::int32_t>(requests.asked.size());
  requests.asked.push_back(static_cast<ImWchar>(c));
}

bool in_ranges(const ImWchar* ranges, char32_t c) {
  for (; ranges != nullptr && ranges[0] != 0; ranges += 2) {
    if (c >= ranges[0] && c <= ranges[1]) return true;
  }
  return false;
}

}  // namespace

FaceSet choose_face_set(const char* tarnwick_font) {
  // Exactly four characters equal to "plex" ignoring ASCII case are four ASCII bytes, so the
  // byte comparison also settles the UTF-8 and length conditions.
  if (tarnwick_font == nullptr || std::strlen(tarnwick_font) != 4) return FaceSet::Inter;
  return base::equals_ignoring_ascii_case(tarnwick_font, "plex") ? FaceSet::Plex : FaceSet::Inter;
}

std::span<const SystemFont> system_fonts() {
  // Debian's packaged faces in place of the system fonts the program falls back on: a UI sans face
  // (with Arabic, Hebrew and Thai, which Debian packs as faces of their own), a symbol face, the CJK
  // faces (the Simplified Chinese, Japanese and Korean faces of one collection) and a symbol face
  // with the emoji; then the bold faces of those that have one.
  static constexpr int kJapanese = 0, kKorean = 1, kSimplifiedChinese = 2;
  static const std::array<SystemFont, 14> fonts = {{
      {"segoe-ui", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
      {"noto-sans-arabic", "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf"},
      {"noto-sans-hebrew", "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf"},
      {"noto-sans-thai", "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf"},
      {"segoe-ui-symbol", "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf"},
      {"ms-yahei", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", kSimplifiedChinese},
      {"ms-gothic", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", kJapanese},
      {"malgun-gothic", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", kKorean},
      {"segoe-ui-emoji", "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf"},
      {"segoe-ui-bold", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 0, true},
      {"noto-sans-arabic-bold", "/usr/share/fonts/truetype/noto/NotoSansArabic-Bold.ttf", 0, true},
      {"noto-sans-hebrew-bold", "/usr/share/fonts/truetype/noto/NotoSansHebrew-Bold.ttf", 0, true},
      {"noto-sans-thai-bold", "/usr/share/fonts/truetype/noto/NotoSansThai-Bold.ttf", 0, true},
      {"ms-yahei-bold", "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc", kSimplifiedChinese, true},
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
  f.semibold = {std::string(kSemiboldKey)};
  for (const std::string& key : readable_system_fonts) {
    if (key == kItalicKey) {
      italic_readable = true;
      continue;
    }
    if (const SystemFont* sys = find_system_font(key); sys != nullptr && sys->bold) {
      f.semibold.push_back(key);
      continue;
    }
    f.proportional.push_back(key);
    f.monospace.push_back(key);
  }
  f.proportional.emplace_back(kEmojiKey);
  f.monospace.emplace_back(kEmojiKey);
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
  InstalledFonts& installed = installed_fonts()[&atlas];
  installed.families = plan_font_families(readable);
  installed.set = set;
  build_atlas(atlas, installed);
  return installed.families;
}

bool is_drawn_character(char32_t c) { return c >= 0x20 && !(c >= 0x7F && c <= 0x9F); }

void request_glyphs(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return;
  for (std::size_t pos = 0; pos < text.size();) request_glyph(shared::next_scalar(text, pos));
}

bool update_font_atlas(ImGuiIO& io) {
  for (const ImWchar c : io.InputQueueCharacters) request_glyph(c);
  if (!font_atlas_outdated(*io.Fonts)) return false;
  build_atlas(*io.Fonts, installed_fonts().find(io.Fonts)->second);
  return true;
}

bool font_atlas_outdated(const ImFontAtlas& atlas) {
  const auto installed = installed_fonts().find(&atlas);
  return installed != installed_fonts().end() && installed->second.asked_built != glyph_requests().asked.size();
}

std::vector<char32_t> characters_without_face(std::string_view text) {
  request_glyphs(text);
  std::vector<char32_t> missing;
  const GlyphRequests& requests = glyph_requests();
  const auto installed = installed_fonts().find(ImGui::GetIO().Fonts);
  const std::size_t built = installed == installed_fonts().end() ? 0 : installed->second.asked_built;
  const ImFont* body = find_font(Family::Proportional, kBodySize);
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = shared::next_scalar(text, pos);
    if (!is_drawn_character(c) || std::find(missing.begin(), missing.end(), c) != missing.end()) continue;
    if (c > 0xFFFF) {
      missing.push_back(c);
      continue;
    }
    // A character asked for since the atlas was built may yet be found: it is judged after the rebuild.
    const std::int32_t order = requests.order[c];
    const bool built_with = order == GlyphRequests::kInRanges || (order >= 0 && static_cast<std::size_t>(order) < built);
    if (built_with && body->FindGlyphNoFallback(static_cast<ImWchar>(c)) == nullptr) missing.push_back(c);
  }
  return missing;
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
  return found == first_faces().end() ? std::string_view() : found->second;
}

std::string_view glyph_face(const ImFont* font, char32_t code_point) {
  if (font == nullptr || code_point > 0xFFFF || font->FindGlyphNoFallback(static_cast<ImWchar>(code_point)) == nullptr) {
    return {};
  }
  // The toolkit merges a font's faces in order (its configurations lie together in the atlas, and
  // ConfigDataCount leaves out those that gave no glyph), each adding the characters of its ranges
  // that it has and no earlier face gave.
  const ImVector<ImFontConfig>& configs = font->ContainerAtlas->ConfigData;
  for (const ImFontConfig* cfg = font->ConfigData; cfg != configs.end() && cfg->DstFont == font; ++cfg) {
    const stbtt_fontinfo* info = face_info(*cfg);
    if (!in_ranges(cfg->GlyphRanges, code_point) || info == nullptr ||
        stbtt_FindGlyphIndex(info, static_cast<int>(code_point)) == 0) {
      continue;
    }
    return cfg == font->ConfigData ? first_face(font) : face_key(cfg->Name);
  }
  return {};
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
