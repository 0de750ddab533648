#include "ui/palette.hpp"

namespace ui {
namespace {

constexpr Color rgb(std::uint32_t hex, std::uint8_t alpha = 255) {
  return {static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
          static_cast<std::uint8_t>(hex), alpha};
}

}  // namespace

Palette make_palette(Theme theme) {
  Palette p;
  if (theme == Theme::Dark) {
    p.background = rgb(0x0B0E14);
    p.surface = rgb(0x11151D);
    p.raised_surface = rgb(0x161B26);
    p.border = rgb(0x232A37);
    p.strong_border = rgb(0x313A4B);
    p.text = rgb(0xE7EDF5);
    p.secondary_text = rgb(0x9AA7B8);
    p.muted_text = rgb(0x667487);
    p.accent = rgb(0x00C246);
    p.accent_hover = rgb(0x00D94E);
    p.accent_soft = rgb(0x00C246, 31);
    p.danger = rgb(0xFF5C57);
    p.warning = rgb(0xE3B341);
    p.success = rgb(0x3FB950);
    p.information = rgb(0x4C9AFF);
  } else {
    p.background = rgb(0xFAFBFA);
    p.surface = rgb(0xFFFFFF);
    p.raised_surface = rgb(0xFFFFFF);
    p.border = rgb(0xE1E4E2);
    p.strong_border = rgb(0xC7CCC9);
    p.text = rgb(0x11160F);
    p.secondary_text = rgb(0x5A645E);
    p.muted_text = rgb(0x8B958F);
    p.accent = rgb(0x00A632);
    p.accent_hover = rgb(0x00BD3A);
    p.accent_soft = rgb(0x00A632, 26);
    p.danger = rgb(0xDC2F36);
    p.warning = rgb(0xC77E1A);
    p.success = rgb(0x00A632);
    p.information = rgb(0x2B5BD7);
  }
  return p;
}

}  // namespace ui
