#pragma once
// The program's fonts: faces built into the binary, system fonts read from fixed paths as
// fallbacks, grouped into families. The toolkit bakes every face at the sizes the program draws
// with; a family at one size is one toolkit font in which the faces are merged in family order,
// so a character missing from the first face is taken from the next face that has it.
//
// The atlas starts with the European scripts and the program's own symbols. Any other character
// is added when a text that holds it is first drawn, or when it is typed: the drawing asks for it
// (request_glyphs) and the atlas is rebuilt before the next frame (update_font_atlas), at every
// size of every family. A frame that asked for characters (font_atlas_outdated) is followed at once
// by one that draws them.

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

// Builds the font set into the atlas: reads TARNWICK_FONT and the system fonts, adds every family
// at every size the program draws, makes the proportional body size the default font and builds
// the atlas. Returns the families that were installed.
FontFamilies install_fonts(ImFontAtlas& atlas);

// Whether a character is drawn as a glyph: control characters (C0, DEL and C1) are not.
bool is_drawn_character(char32_t c);

// Asks for the characters of a text about to be drawn: those the atlas was not yet built with are
// added by the next update_font_atlas. Cheap for text it has seen, and for ASCII.
void request_glyphs(std::string_view text);

// Between frames, before the toolkit starts the next one: asks for the characters typed since the
// last frame (the input queue of `io`, which that frame puts into the text box being edited), then
// rebuilds the atlas of `io` (built by install_fonts) when characters were asked for since it was
// last built. Returns true when it rebuilt, so that the renderer uploads the new texture. Fonts
// found before the rebuild are gone after it.
bool update_font_atlas(ImGuiIO& io);

// Whether characters were asked for that the atlas was not built with: the frame drawn last showed
// them as the replacement mark, so the next one, after update_font_atlas, is due at once.
bool font_atlas_outdated(const ImFontAtlas& atlas);

// The characters of a text that no installed face can draw (they show as the replacement mark):
// those the current context's atlas was built with and still lacks, and those beyond U+FFFF, which
// the toolkit's 16-bit characters cannot hold. Asks for the others, which are judged once the atlas
// was rebuilt. Control characters are not drawn and not listed. In text order, each once.
std::vector<char32_t> characters_without_face(std::string_view text);

// The font of a family at a size, from the current context's atlas; the default font when that
// size was not baked.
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
