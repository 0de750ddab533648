#pragma once
// The program's fonts: faces built into the binary, system fonts read from fixed paths as
// fallbacks, grouped into families. A family at one size is one toolkit font in which the faces are
// merged in family order, so a character missing from the first face is taken from the next face
// that has it.
//
// A font holds only the characters asked for in it: a character is rasterised, from the first face
// of the font that has it, the first time a text holding it is about to be drawn in that font
// (request_glyphs), and placed into the atlas texture beside the glyphs made before, which keep
// their places; the texture grows in height when it is full. A large batch (a note bringing
// thousands of new characters) is rasterised on several threads while the frame waits. Text entering the application's state
// (a note list, findings, an opened note) is made beforehand in the fonts evidence text has shown
// in (prepare_text), typed and pasted characters in the font of the text box in use
// (update_font_atlas). A text drawn without asking first (the toolkit's own widgets) asks after
// drawing; the frame after it is then due at once (font_atlas_outdated).

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ImFont;
struct ImFontAtlas;
struct ImGuiIO;

namespace ui {

// Face keys, as the families list them.
inline constexpr std::string_view kInterKey = "inter";
inline constexpr std::string_view kSemiboldKey = "inter-semibold";
inline constexpr std::string_view kMonoKey = "jetbrains-mono";
inline constexpr std::string_view kEmojiKey = "noto-emoji";
inline constexpr std::string_view kPhosphorKey = "phosphor";
inline constexpr std::string_view kToolkitDefaultKey = "toolkit-default";
inline constexpr std::string_view kItalicKey = "dejavu-sans-oblique";

// The built-in proportional faces: Inter, or IBM Plex Sans when TARNWICK_FONT says "plex".
enum class FaceSet { Inter, Plex };

// The face set for a value of TARNWICK_FONT (null when the variable is not set): Plex only for
// valid UTF-8 equal to "plex" ignoring ASCII case.
FaceSet choose_face_set(const char* tarnwick_font);

// A fallback face read from the system at start; skipped silently when it cannot be read. A bold
// face falls back in the bold family, the others in the proportional and monospace families.
struct SystemFont {
  std::string_view key;
  const char* path;
  int face_index = 0;  // the face within a font collection file
  bool bold = false;
};
// The fallback faces in family order.
std::span<const SystemFont> system_fonts();
// The italic face of note bodies, read from the system like the fallbacks.
const SystemFont& italic_system_font();

// The faces of each family, first to last.
struct FontFamilies {
  std::vector<std::string> proportional;
  std::vector<std::string> monospace;
  std::vector<std::string> semibold;  // the named family "inter-semibold", then the bold fallbacks
  std::vector<std::string> phosphor;  // the named family "phosphor"
  // The italic face, then the proportional faces: without the italic face italic text is upright.
  std::vector<std::string> italic;
  friend bool operator==(const FontFamilies&, const FontFamilies&) = default;
};

// The families, given the keys of the system fonts that could be read (in table order, the italic
// face among them when it could be read).
FontFamilies plan_font_families(const std::vector<std::string>& readable_system_fonts);

enum class Family { Proportional, Monospace, Semibold, Phosphor, Italic };

// Installs the font set into the atlas: reads TARNWICK_FONT and the system fonts, adds every family
// at every size the program draws, each font holding only the characters the toolkit draws of
// itself (and the default font, the proportional body size, printable ASCII). Returns the families
// that were installed.
FontFamilies install_fonts(ImFontAtlas& atlas);

// Whether a character is drawn as a glyph: control characters (C0, DEL and C1) are not.
bool is_drawn_character(char32_t c);

// Makes the characters of a text about to be drawn in `font` (by default the current font) that it
// lacks. Cheap for characters asked for before. Returns whether it made any.
bool request_glyphs(std::string_view text, const ImFont* font = nullptr);

// The same for a text already drawn: characters it made were drawn as the replacement mark, so
// the next frame is due at once (font_atlas_outdated).
void request_glyphs_after_drawing(std::string_view text, const ImFont* font = nullptr);

// Makes the characters of a text that has entered the application's state, before any frame draws
// it: in every font evidence text has been drawn in so far (those that made a character of a script
// beyond the European ones). Before any was, the widgets that first draw evidence make it as they
// draw.
void prepare_text(std::string_view text);

// The font of the text box being edited: characters typed or pasted are made in it.
void set_text_edit_font(const ImFont* font);

// Between frames, before the toolkit starts the next one: makes the characters typed since the last
// frame and, when the paste keys went down, those of the clipboard, in the font of the text box in
// use (the next frame puts them into it); grows the texture when it is more than half full, so that
// a frame seldom grows it while drawing.
void update_font_atlas(ImGuiIO& io);

// Whether the last frame drew characters before they were made (as the replacement mark), so that
// the next one is due at once.
bool font_atlas_outdated(const ImFontAtlas& atlas);

// The rows of the atlas texture (8-bit alpha, ImFontAtlas::TexPixelsAlpha8) changed since the last
// call, for the renderer to upload: all of them after the texture was made or grown.
struct FontTextureChange {
  bool whole = false;
  int first_row = 0, end_row = 0;  // rows [first_row, end_row); none when equal
};
FontTextureChange take_font_texture_change(ImFontAtlas& atlas);

// What the atlas made since it was installed.
struct FontAtlasStatistics {
  std::size_t glyphs = 0;      // glyphs rasterised
  int texture_width = 0, texture_height = 0;
  int used_height = 0;         // rows holding glyphs
};
FontAtlasStatistics font_atlas_statistics(const ImFontAtlas& atlas);

// The characters of a text that no installed face can draw (they show as the replacement mark):
// those no face of the body font has, and those beyond U+FFFF, which the toolkit's 16-bit characters
// cannot hold. Control characters are not drawn and not listed. In text order, each once.
std::vector<char32_t> characters_without_face(std::string_view text);

// The font of a family at a size, from the current context's atlas; the default font when that
// size was not installed. The first time a font is looked up it makes printable ASCII, in which the
// program's own texts are written, also those the toolkit draws without asking.
ImFont* find_font(Family family, float size);

// The key of the face a font draws with first (its other faces only fill in missing characters);
// empty for a font this module did not build.
std::string_view first_face(const ImFont* font);

// The key of the face that draws a character in a font: the first of its faces that has a glyph
// for it. Empty when the font draws it as the replacement mark. Like first_face, it views a key
// constant of this module, valid for the whole run.
std::string_view glyph_face(const ImFont* font, char32_t code_point);

// Whether italic text is drawn in the italic face (false when the face could not be read).
bool italic_face_installed();

// Pushes a family at a size for the lifetime of the object.
class ScopedFont {
 public:
  ScopedFont(Family family, float size);
  ~ScopedFont();
  ScopedFont(const ScopedFont&) = delete;
  ScopedFont& operator=(const ScopedFont&) = delete;
};

// The UTF-8 text of one icon code point of the Phosphor font.
std::string icon_text(char32_t code_point);

}  // namespace ui
