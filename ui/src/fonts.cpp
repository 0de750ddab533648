#include "ui/fonts.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <thread>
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

// The atlas texture: a fixed width and a height that doubles as glyphs fill it; one pixel between
// glyphs, so that filtering never reads a neighbour.
constexpr int kTextureWidth = 1024;
constexpr int kFirstTextureHeight = 128;
constexpr int kGlyphPadding = 1;
constexpr int kWhiteBlock = 2;  // the solid block at the texture's corner that shapes are drawn with

// Characters every font holds from the start: those the toolkit itself draws (the replacement mark,
// the ellipsis and its dots, the space).
constexpr char32_t kToolkitCharacters[] = {0xFFFD, '?', ' ', '.', 0x2026};

// The icon face holds private-use characters only.
constexpr char32_t kPrivateUseFirst = 0xE000, kPrivateUseLast = 0xF8FF;
constexpr ImWchar kNoCharacters[] = {0};

std::span<const unsigned char> embedded_face(std::string_view key, FaceSet set) {
  const bool plex = set == FaceSet::Plex;
  if (key == kInterKey) return embedded::font_files(plex ? "plex-regular" : "inter-regular");
  if (key == kSemiboldKey) return embedded::font_files(plex ? "plex-semibold" : "inter-semibold");
  return embedded::font_files(key);
}

// System font files, read once per process and kept for the atlas, which reads glyphs from them
// whenever a character is first drawn.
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

// One face of a font, as read for making its glyphs.
struct Face {
  std::string_view key;
  std::size_t config = 0;  // its configuration in the atlas
  stbtt_fontinfo info;
  const ImWchar* ranges = nullptr;  // the characters it may give; none: every character it has
  bool private_use_only = false;    // the icon face

  bool gives(char32_t c) const {
    if (private_use_only && (c < kPrivateUseFirst || c > kPrivateUseLast)) return false;
    if (ranges != nullptr) {
      bool in_ranges = false;
      for (const ImWchar* range = ranges; range[0] != 0 && !in_ranges; range += 2) in_ranges = c >= range[0] && c <= range[1];
      if (!in_ranges) return false;
    }
    return stbtt_FindGlyphIndex(&info, static_cast<int>(c)) != 0;
  }
};

// One family at one size: a toolkit font whose faces are merged in family order, so that a
// character is taken from the first face that has it. Its glyphs are made one character at a time,
// when the character is first asked for in this font.
struct FontSlot {
  static constexpr std::uint8_t kUnknown = 0xFF, kNoFace = 0xFE;
  ImFont* font = nullptr;
  Family family = Family::Proportional;
  std::string_view first_face;
  std::vector<Face> faces;
  std::vector<bool> asked;            // by code point: looked for once, made when a face has it
  std::vector<std::uint8_t> face_of;  // by code point: the face that has it, kNoFace, or kUnknown
  bool ascii_made = false;            // printable ASCII is made whole the first time the font is used

  std::uint8_t face_index(char32_t c) {
    if (face_of.empty()) face_of.assign(0x10000, kUnknown);
    std::uint8_t& found = face_of[c];
    if (found == kUnknown) {
      found = kNoFace;
      for (std::size_t i = 0; i < faces.size(); ++i) {
        if (faces[i].gives(c)) {
          found = static_cast<std::uint8_t>(i);
          break;
        }
      }
    }
    return found;
  }
};

// A row of the texture that glyphs of about its height are put in, left to right.
struct Shelf {
  int top = 0, height = 0, filled = 0;
};

// What an atlas was installed with, and the glyphs made in it since.
struct AtlasState {
  FontFamilies families;
  std::vector<FontSlot> fonts;
  std::vector<Shelf> shelves;
  int used_height = 0;
  // Rows of the texture changed since the renderer last took them; all of it after a resize.
  int changed_top = INT32_MAX, changed_bottom = 0;
  bool resized = true;
  bool drawn_before_made = false;
  const ImFont* edit_font = nullptr;
  // The fonts evidence text has been drawn in: those that made a character of a script beyond the
  // European ones. Text entering the application is made in them before it is drawn.
  std::vector<bool> shows_evidence;
  FontAtlasStatistics statistics;
};
std::map<const ImFontAtlas*, AtlasState>& atlas_states() {
  static std::map<const ImFontAtlas*, AtlasState> states;
  return states;
}

AtlasState* state_of(const ImFontAtlas* atlas) {
  const auto found = atlas_states().find(atlas);
  return found == atlas_states().end() ? nullptr : &found->second;
}

FontSlot* slot_of(AtlasState& state, const ImFont* font) {
  for (FontSlot& slot : state.fonts) {
    if (slot.font == font) return &slot;
  }
  return nullptr;
}

// A character of a script beyond the European ones, the common punctuation and symbols and the icons.
bool is_evidence_script(char32_t c) {
  return c >= 0x0590 && !(c >= 0x2000 && c < 0x3000) && !(c >= kPrivateUseFirst && c <= kPrivateUseLast) && c != 0xFFFD;
}

class AtlasBuilder {
 public:
  AtlasBuilder(ImFontAtlas& atlas, FaceSet set, AtlasState& state) : atlas_(atlas), set_(set), state_(state) {}

  // Adds one family at one size: the first face starts a font, the others merge into it.
  void add_family(Family family, const std::vector<std::string>& faces, float size) {
    FontSlot slot;
    slot.family = family;
    const std::string name = font_name(family, size);
    for (const std::string& key : faces) {
      const bool first = slot.faces.empty();
      ImFontConfig cfg;
      cfg.SizePixels = size;
      cfg.MergeMode = !first;
      std::snprintf(cfg.Name, sizeof cfg.Name, "%s", first ? name.c_str() : key.c_str());
      // Horizontal oversampling sharpens small text; large text and fallback faces do without.
      cfg.OversampleH = first && size < 15 ? 2 : 1;
      cfg.OversampleV = 1;
      std::optional<Face> face = key == kToolkitDefaultKey ? add_toolkit_default(cfg) : add_face(cfg, key);
      if (!face) continue;
      face->key = face_key(key);
      face->config = static_cast<std::size_t>(atlas_.ConfigData.Size - 1);
      if (first) slot.first_face = face->key;
      slot.faces.push_back(*face);
    }
    if (slot.faces.empty()) return;
    slot.font = atlas_.Fonts.back();
    state_.fonts.push_back(std::move(slot));
  }

 private:
  std::optional<Face> add_toolkit_default(ImFontConfig& cfg) {
    if (atlas_.AddFontDefault(&cfg) == nullptr) return std::nullopt;
    const ImFontConfig& added = atlas_.ConfigData.back();
    Face face;
    const auto* data = static_cast<const unsigned char*>(added.FontData);
    // The toolkit's own face always reads; were it not to, it would give no character.
    const bool read = stbtt_InitFont(&face.info, data, stbtt_GetFontOffsetForIndex(data, 0)) != 0;
    face.ranges = read ? added.GlyphRanges : kNoCharacters;
    return face;
  }

  std::optional<Face> add_face(ImFontConfig& cfg, const std::string& key) {
    std::span<const unsigned char> data = embedded_face(key, set_);
    if (data.empty()) {
      if (const SystemFont* sys = find_system_font(key)) {
        if (const std::string* bytes = read_system_font(sys->path)) {
          data = {reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()};
          cfg.FontNo = sys->face_index;
        }
      }
    }
    if (data.empty()) return std::nullopt;
    Face face;
    const int offset = stbtt_GetFontOffsetForIndex(data.data(), cfg.FontNo);
    if (offset < 0 || stbtt_InitFont(&face.info, data.data(), offset) == 0) return std::nullopt;  // not a face it can read
    // The toolkit sizes a face by its line (ascent to descent), which faces make taller or shorter
    // against their letters: the CJK and Thai faces' letters would come out a third smaller. So a
    // fallback face is sized to give its letters the em of the font's first face.
    const float line_per_em = stbtt_ScaleForMappingEmToPixels(&face.info, 1) / stbtt_ScaleForPixelHeight(&face.info, 1);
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
      cfg.PixelSnapH = true;
      face.private_use_only = true;
    }
    atlas_.AddFont(&cfg);
    atlas_.ConfigData.back().FontDataOwnedByAtlas = false;
    return face;
  }

  ImFontAtlas& atlas_;
  FaceSet set_;
  AtlasState& state_;
  float em_pixels_ = 0;  // the em of the font being added, in pixels
};

// The UV coordinates of the glyphs, the white block and every vertex this frame has drawn with the
// atlas so far are scaled by `factor` in height, as the texture grows under them.
void scale_drawn_v(ImDrawList& list, ImTextureID texture, float factor) {
  std::vector<bool> scaled(static_cast<std::size_t>(list.VtxBuffer.Size));
  const auto scale_commands = [&](const ImVector<ImDrawCmd>& commands, const ImVector<ImDrawIdx>& indices) {
    for (const ImDrawCmd& cmd : commands) {
      if (cmd.TextureId != texture) continue;
      for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount && i < static_cast<unsigned>(indices.Size); ++i) {
        const std::size_t vertex = cmd.VtxOffset + indices[static_cast<int>(i)];
        if (vertex >= scaled.size() || scaled[vertex]) continue;
        scaled[vertex] = true;
        list.VtxBuffer[static_cast<int>(vertex)].uv.y *= factor;
      }
    }
  };
  scale_commands(list.CmdBuffer, list.IdxBuffer);
  // A draw list split into channels keeps the channels not being drawn into apart.
  const ImDrawListSplitter& splitter = list._Splitter;
  for (int channel = 0; channel < splitter._Count && splitter._Count > 1; ++channel) {
    if (channel != splitter._Current) scale_commands(splitter._Channels[channel]._CmdBuffer, splitter._Channels[channel]._IdxBuffer);
  }
}

void grow_texture(ImFontAtlas& atlas, AtlasState& state, int needed_height) {
  int height = std::max(atlas.TexHeight, kFirstTextureHeight);
  while (height < needed_height) height *= 2;
  if (height == atlas.TexHeight && atlas.TexPixelsAlpha8 != nullptr) return;
  auto* pixels = static_cast<unsigned char*>(IM_ALLOC(static_cast<std::size_t>(kTextureWidth) * height));
  const std::size_t kept = atlas.TexPixelsAlpha8 != nullptr ? static_cast<std::size_t>(kTextureWidth) * atlas.TexHeight : 0;
  if (kept > 0) std::memcpy(pixels, atlas.TexPixelsAlpha8, kept);
  std::memset(pixels + kept, 0, static_cast<std::size_t>(kTextureWidth) * height - kept);
  if (kept == 0) {
    for (int y = 0; y < kWhiteBlock; ++y) std::memset(pixels + y * kTextureWidth, 0xFF, kWhiteBlock);
  }
  IM_FREE(atlas.TexPixelsAlpha8);
  atlas.TexPixelsAlpha8 = pixels;
  IM_FREE(atlas.TexPixelsRGBA32);
  atlas.TexPixelsRGBA32 = nullptr;

  const float factor = kept > 0 ? static_cast<float>(atlas.TexHeight) / static_cast<float>(height) : 1.0f;
  atlas.TexWidth = kTextureWidth;
  atlas.TexHeight = height;
  atlas.TexUvScale = ImVec2(1.0f / kTextureWidth, 1.0f / static_cast<float>(height));
  atlas.TexUvWhitePixel = ImVec2(0.5f * atlas.TexUvScale.x, 0.5f * atlas.TexUvScale.y);
  for (ImFont* font : atlas.Fonts) {
    for (ImFontGlyph& glyph : font->Glyphs) {
      glyph.V0 *= factor;
      glyph.V1 *= factor;
    }
  }
  // Grown while a frame is being drawn: what it drew so far, and the shapes it draws next, follow.
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (context != nullptr && context->IO.Fonts == &atlas && context->WithinFrameScope) {
    context->DrawListSharedData.TexUvWhitePixel = atlas.TexUvWhitePixel;
    if (factor != 1.0f) {
      for (ImGuiWindow* window : context->Windows) scale_drawn_v(*window->DrawList, atlas.TexID, factor);
      for (ImGuiViewportP* viewport : context->Viewports) {
        for (ImDrawList* list : viewport->DrawLists) {
          if (list != nullptr) scale_drawn_v(*list, atlas.TexID, factor);
        }
      }
    }
  }
  state.resized = true;
}

// A place for a glyph of the given size (padding included): on the first shelf of about its
// height with room left, else on a new shelf, the texture growing when it is full.
ImVec2 place_glyph(ImFontAtlas& atlas, AtlasState& state, int width, int height) {
  for (Shelf& shelf : state.shelves) {
    if (height <= shelf.height && height * 4 >= shelf.height * 3 && shelf.filled + width <= kTextureWidth) {
      const ImVec2 at(static_cast<float>(shelf.filled), static_cast<float>(shelf.top));
      shelf.filled += width;
      return at;
    }
  }
  const int shelf_height = (height + 3) / 4 * 4;
  if (state.used_height + shelf_height > atlas.TexHeight) grow_texture(atlas, state, state.used_height + shelf_height);
  state.shelves.push_back({state.used_height, shelf_height, width});
  state.used_height += shelf_height;
  return ImVec2(0, static_cast<float>(state.shelves.back().top));
}

// One character of one face rasterised on its own, as the toolkit's builder would rasterise it,
// before it is placed into the texture.
struct RasterGlyph {
  char32_t c = 0;
  std::uint8_t face = 0;
  int x0 = 0, y0 = 0, width = 0, height = 0;  // box in oversampled pixels; width 0: nothing drawn
  float sub_x = 0, sub_y = 0, advance = 0;
  std::vector<unsigned char> pixels;  // width x height
};

// Pure: reads only the face, so glyphs of a large batch are rasterised on several threads.
void rasterise(const FontSlot& slot, const ImFontConfig* configs, RasterGlyph& out) {
  const Face& face = slot.faces[out.face];
  const ImFontConfig& cfg = configs[face.config];
  const int glyph = stbtt_FindGlyphIndex(&face.info, static_cast<int>(out.c));
  const float scale = stbtt_ScaleForPixelHeight(&face.info, cfg.SizePixels);
  const int over_h = cfg.OversampleH, over_v = cfg.OversampleV;
  int x1 = 0, y1 = 0, advance = 0, left_bearing = 0;
  stbtt_GetGlyphBitmapBoxSubpixel(&face.info, glyph, scale * over_h, scale * over_v, 0, 0, &out.x0, &out.y0, &x1, &y1);
  stbtt_GetGlyphHMetrics(&face.info, glyph, &advance, &left_bearing);
  out.advance = scale * static_cast<float>(advance);
  if (x1 <= out.x0 || y1 <= out.y0) return;
  out.width = x1 - out.x0 + over_h - 1;
  out.height = y1 - out.y0 + over_v - 1;
  out.pixels.assign(static_cast<std::size_t>(out.width) * out.height, 0);
  stbtt_MakeGlyphBitmapSubpixelPrefilter(&face.info, out.pixels.data(), out.width, out.height, out.width, scale * over_h,
                                         scale * over_v, 0, 0, over_h, over_v, &out.sub_x, &out.sub_y, glyph);
}

// Places a rasterised glyph into the texture and adds it to the slot's font, where the toolkit's
// own builder would put its corners.
void add_glyph(ImFontAtlas& atlas, AtlasState& state, FontSlot& slot, const RasterGlyph& made) {
  const ImFontConfig& cfg = atlas.ConfigData[static_cast<int>(slot.faces[made.face].config)];
  ImFont& font = *slot.font;
  // The toolkit's tab is a copy of the space, kept last: taken off, it is made anew with the lookup.
  if (!font.Glyphs.empty() && font.Glyphs.back().Codepoint == '\t') font.Glyphs.pop_back();
  if (made.width == 0) {
    font.AddGlyph(&cfg, static_cast<ImWchar>(made.c), 0, 0, 0, 0, 0, 0, 0, 0, made.advance);
    return;
  }
  const ImVec2 at = place_glyph(atlas, state, made.width + kGlyphPadding, made.height + kGlyphPadding);
  const int left = static_cast<int>(at.x) + kGlyphPadding, top = static_cast<int>(at.y) + kGlyphPadding;
  for (int row = 0; row < made.height; ++row) {
    std::memcpy(atlas.TexPixelsAlpha8 + static_cast<std::size_t>(top + row) * kTextureWidth + left,
                made.pixels.data() + static_cast<std::size_t>(row) * made.width, static_cast<std::size_t>(made.width));
  }
  state.changed_top = std::min(state.changed_top, top);
  state.changed_bottom = std::max(state.changed_bottom, top + made.height);
  const float over_h = cfg.OversampleH, over_v = cfg.OversampleV;
  const float offset_x = cfg.GlyphOffset.x + made.sub_x, offset_y = cfg.GlyphOffset.y + IM_ROUND(font.Ascent) + made.sub_y;
  const float u = atlas.TexUvScale.x, v = atlas.TexUvScale.y;
  font.AddGlyph(&cfg, static_cast<ImWchar>(made.c), static_cast<float>(made.x0) / over_h + offset_x,
                static_cast<float>(made.y0) / over_v + offset_y, static_cast<float>(made.x0 + made.width) / over_h + offset_x,
                static_cast<float>(made.y0 + made.height) / over_v + offset_y, static_cast<float>(left) * u,
                static_cast<float>(top) * v, static_cast<float>(left + made.width) * u,
                static_cast<float>(top + made.height) * v, made.advance);
}

// Rasterises a batch, spread over the processor's cores when it is large (a note that brings
// thousands of new characters), so that the frame waiting for it is held as briefly as it can be.
void rasterise_batch(const FontSlot& slot, const ImFontConfig* configs, std::vector<RasterGlyph>& batch) {
  constexpr std::size_t kGlyphsPerThread = 64;
  const std::size_t threads =
      std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), batch.size() / kGlyphsPerThread);
  if (threads <= 1) {
    for (RasterGlyph& glyph : batch) rasterise(slot, configs, glyph);
    return;
  }
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < batch.size(); i = next++) rasterise(slot, configs, batch[i]);
  };
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
  work();
  for (std::thread& helper : helpers) helper.join();
}

// Makes the characters of a text that the font lacks, from the first of its faces that has each.
// Returns whether it made any.
template <typename Characters>
bool make_characters(ImFontAtlas& atlas, AtlasState& state, FontSlot& slot, const Characters& characters) {
  std::vector<RasterGlyph> batch;
  bool evidence = false;
  for (const char32_t c : characters) {
    if (c > 0xFFFF || !is_drawn_character(c) || slot.asked.empty() || slot.asked[c]) continue;
    slot.asked[c] = true;
    const std::uint8_t face = slot.face_index(c);
    if (face == FontSlot::kNoFace) continue;
    batch.push_back({c, face});
    evidence = evidence || is_evidence_script(c);
  }
  if (batch.empty()) return false;
  rasterise_batch(slot, atlas.ConfigData.Data, batch);
  for (const RasterGlyph& made : batch) add_glyph(atlas, state, slot, made);
  slot.font->BuildLookupTable();
  if (evidence) state.shows_evidence[static_cast<std::size_t>(&slot - state.fonts.data())] = true;
  state.statistics.glyphs += batch.size();
  return true;
}

// The code points of a UTF-8 text, in order.
class TextCharacters {
 public:
  explicit TextCharacters(std::string_view text) : text_(text) {}
  struct Iterator {
    std::string_view text;
    std::size_t pos = 0, next = 0;
    char32_t c = 0;
    char32_t operator*() const { return c; }
    Iterator& operator++() {
      pos = next;
      if (pos < text.size()) c = shared::next_scalar(text, next);
      return *this;
    }
    bool operator!=(const Iterator& other) const { return pos != other.pos; }
  };
  Iterator begin() const { return ++Iterator{text_, 0, 0, 0}; }
  Iterator end() const { return Iterator{text_, text_.size(), text_.size(), 0}; }

 private:
  std::string_view text_;
};

bool make_text(ImFontAtlas& atlas, AtlasState& state, FontSlot& slot, std::string_view text) {
  // Drawn every frame, most texts are ASCII, which a font looked up for drawing already holds.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii && slot.ascii_made) return false;
  return make_characters(atlas, state, slot, TextCharacters(text));
}

// The first time a font is looked up for drawing, it makes printable ASCII, which the program's own
// texts are written in, also those the toolkit draws without asking.
void make_ascii_once(ImFontAtlas& atlas, AtlasState& state, FontSlot& slot) {
  if (slot.ascii_made) return;
  slot.ascii_made = true;
  std::array<char32_t, 0x7F - 0x20> ascii{};
  for (std::size_t i = 0; i < ascii.size(); ++i) ascii[i] = static_cast<char32_t>(0x20 + i);
  make_characters(atlas, state, slot, ascii);
}

void install_atlas(ImFontAtlas& atlas, AtlasState& state, FaceSet set) {
  atlas.Clear();
  atlas.TexWidth = atlas.TexHeight = 0;
  atlas.Flags |= ImFontAtlasFlags_NoMouseCursors | ImFontAtlasFlags_NoBakedLines;
  atlas.TexGlyphPadding = kGlyphPadding;
  AtlasBuilder builder(atlas, set, state);
  const FontFamilies& families = state.families;
  for (float size : kProportionalSizes) builder.add_family(Family::Proportional, families.proportional, size);
  for (float size : kMonospaceSizes) builder.add_family(Family::Monospace, families.monospace, size);
  for (float size : kSemiboldSizes) builder.add_family(Family::Semibold, families.semibold, size);
  for (float size : kPhosphorSizes) builder.add_family(Family::Phosphor, families.phosphor, size);
  for (float size : kItalicSizes) builder.add_family(Family::Italic, families.italic, size);

  // Each font takes its size and its line from its first face, as the toolkit's builder sets it up.
  for (FontSlot& slot : state.fonts) {
    const ImFontConfig& first = atlas.ConfigData[static_cast<int>(slot.faces.front().config)];
    ImFont& font = *slot.font;
    const stbtt_fontinfo& info = slot.faces.front().info;
    const float scale = stbtt_ScaleForPixelHeight(&info, first.SizePixels);
    int ascent = 0, descent = 0, line_gap = 0;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &line_gap);
    font.FontSize = first.SizePixels;
    font.ConfigData = &first;
    font.ConfigDataCount = static_cast<short>(slot.faces.size());
    font.ContainerAtlas = &atlas;
    font.Ascent = ImFloor(static_cast<float>(ascent) * scale + (ascent > 0 ? 1.0f : -1.0f));
    font.Descent = ImFloor(static_cast<float>(descent) * scale + (descent > 0 ? 1.0f : -1.0f));
    // The ellipsis and the replacement mark are looked up among the glyphs made, not taken from a
    // face that was merged in.
    font.EllipsisChar = font.DotChar = font.FallbackChar = static_cast<ImWchar>(-1);
    slot.asked.assign(0x10000, false);
  }
  state.shows_evidence.assign(state.fonts.size(), false);
  grow_texture(atlas, state, kFirstTextureHeight);
  state.shelves = {{0, kWhiteBlock + kGlyphPadding, kWhiteBlock}};
  state.used_height = kWhiteBlock + kGlyphPadding;
  for (FontSlot& slot : state.fonts) {
    make_characters(atlas, state, slot, kToolkitCharacters);
    // A font without any of them (the icons) gets an empty space, for the toolkit's fallback.
    if (slot.font->Glyphs.empty()) {
      slot.font->AddGlyph(nullptr, ' ', 0, 0, 0, 0, 0, 0, 0, 0, slot.font->FontSize / 4);
      slot.font->BuildLookupTable();
    }
  }
  make_ascii_once(atlas, state, state.fonts.front());  // the default font, drawn with unpushed
  atlas.TexReady = true;
  state.resized = true;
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
  AtlasState& state = atlas_states()[&atlas];
  state = AtlasState{};
  state.families = plan_font_families(readable);
  install_atlas(atlas, state, set);
  return state.families;
}

bool is_drawn_character(char32_t c) { return c >= 0x20 && !(c >= 0x7F && c <= 0x9F); }

bool request_glyphs(std::string_view text, const ImFont* font) {
  if (font == nullptr) {
    if (ImGui::GetCurrentContext() == nullptr || ImGui::GetCurrentContext()->Font == nullptr) return false;
    font = ImGui::GetFont();
  }
  AtlasState* state = state_of(font->ContainerAtlas);
  FontSlot* slot = state != nullptr ? slot_of(*state, font) : nullptr;
  return slot != nullptr && make_text(*font->ContainerAtlas, *state, *slot, text);
}

void request_glyphs_after_drawing(std::string_view text, const ImFont* font) {
  if (request_glyphs(text, font)) {
    if (AtlasState* state = state_of(font != nullptr ? font->ContainerAtlas : ImGui::GetIO().Fonts)) state->drawn_before_made = true;
  }
}

void prepare_text(std::string_view text) {
  if (ImGui::GetCurrentContext() == nullptr) return;
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  AtlasState* state = state_of(&atlas);
  if (state == nullptr || state->fonts.empty()) return;
  for (std::size_t i = 0; i < state->fonts.size(); ++i) {
    if (state->shows_evidence[i]) make_text(atlas, *state, state->fonts[i], text);
  }
}

void set_text_edit_font(const ImFont* font) {
  if (AtlasState* state = font != nullptr ? state_of(font->ContainerAtlas) : nullptr) state->edit_font = font;
}

void update_font_atlas(ImGuiIO& io) {
  AtlasState* state = state_of(io.Fonts);
  if (state == nullptr || state->fonts.empty()) return;
  state->drawn_before_made = false;
  // Typed characters and pasted text go into the text box in use in the coming frame, which draws them.
  FontSlot* edit = slot_of(*state, state->edit_font);
  if (edit == nullptr) edit = &state->fonts.front();
  make_characters(*io.Fonts, *state, *edit, std::span<const ImWchar>(io.InputQueueCharacters.Data, io.InputQueueCharacters.Size));
  const auto pressed_now = [&io](ImGuiKey key) {
    const int index = io.KeyMap[key];
    return index >= 0 && index < IM_ARRAYSIZE(io.KeysDown) && io.KeysDown[index] && io.KeysDownDuration[index] < 0;
  };
  const bool paste = (io.KeyCtrl && pressed_now(ImGuiKey_V)) || (io.KeyShift && pressed_now(ImGuiKey_Insert));
  if (paste && io.GetClipboardTextFn != nullptr) {
    if (const char* clipboard = io.GetClipboardTextFn(io.ClipboardUserData)) make_text(*io.Fonts, *state, *edit, clipboard);
  }
  // Room for the next frame's new characters, so that it seldom grows the texture while drawing.
  if (state->used_height > io.Fonts->TexHeight / 2) grow_texture(*io.Fonts, *state, io.Fonts->TexHeight * 2);
}

bool font_atlas_outdated(const ImFontAtlas& atlas) {
  const AtlasState* state = state_of(&atlas);
  return state != nullptr && state->drawn_before_made;
}

FontTextureChange take_font_texture_change(ImFontAtlas& atlas) {
  AtlasState* state = state_of(&atlas);
  if (state == nullptr) return {};
  FontTextureChange change;
  if (state->resized) {
    change = {true, 0, atlas.TexHeight};
  } else if (state->changed_top < state->changed_bottom) {
    change = {false, state->changed_top, state->changed_bottom};
  }
  state->resized = false;
  state->changed_top = INT32_MAX;
  state->changed_bottom = 0;
  // The toolkit's own copy in four channels, made for the renderer's first upload, is stale now.
  IM_FREE(atlas.TexPixelsRGBA32);
  atlas.TexPixelsRGBA32 = nullptr;
  return change;
}

FontAtlasStatistics font_atlas_statistics(const ImFontAtlas& atlas) {
  const AtlasState* state = state_of(&atlas);
  if (state == nullptr) return {};
  FontAtlasStatistics statistics = state->statistics;
  statistics.texture_width = atlas.TexWidth;
  statistics.texture_height = atlas.TexHeight;
  statistics.used_height = state->used_height;
  return statistics;
}

std::vector<char32_t> characters_without_face(std::string_view text) {
  std::vector<char32_t> missing;
  AtlasState* state = ImGui::GetCurrentContext() != nullptr ? state_of(ImGui::GetIO().Fonts) : nullptr;
  FontSlot* body = state != nullptr ? slot_of(*state, find_font(Family::Proportional, kBodySize)) : nullptr;
  for (const char32_t c : TextCharacters(text)) {
    if (!is_drawn_character(c) || std::find(missing.begin(), missing.end(), c) != missing.end()) continue;
    if (c > 0xFFFF || (body != nullptr && body->face_index(c) == FontSlot::kNoFace)) missing.push_back(c);
  }
  return missing;
}

ImFont* find_font(Family family, float size) {
  const std::string name = font_name(family, size);
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  ImFont* found = nullptr;
  for (ImFont* font : atlas->Fonts) {
    if (font->ConfigData != nullptr && name == font->ConfigData->Name) found = font;
    if (found != nullptr) break;
  }
  if (found == nullptr) found = ImGui::GetIO().FontDefault != nullptr ? ImGui::GetIO().FontDefault : atlas->Fonts[0];
  if (AtlasState* state = state_of(atlas)) {
    if (FontSlot* slot = slot_of(*state, found)) make_ascii_once(*atlas, *state, *slot);
  }
  return found;
}

std::string_view first_face(const ImFont* font) {
  AtlasState* state = font != nullptr ? state_of(font->ContainerAtlas) : nullptr;
  const FontSlot* slot = state != nullptr ? slot_of(*state, font) : nullptr;
  return slot != nullptr ? slot->first_face : std::string_view();
}

std::string_view glyph_face(const ImFont* font, char32_t code_point) {
  if (font == nullptr || code_point > 0xFFFF || font->FindGlyphNoFallback(static_cast<ImWchar>(code_point)) == nullptr) {
    return {};
  }
  AtlasState* state = state_of(font->ContainerAtlas);
  FontSlot* slot = state != nullptr ? slot_of(*state, font) : nullptr;
  if (slot == nullptr) return {};
  const std::uint8_t face = slot->face_index(code_point);
  return face < slot->faces.size() ? slot->faces[face].key : std::string_view();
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
