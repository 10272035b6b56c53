// The window's font: "Segoe UI", which Windows has. Elsewhere the family is
// substituted by fonts that cover Latin and Cyrillic (DejaVu Sans on Debian), so
// Russian never shows as empty boxes.
#pragma once

#include <QString>

namespace upd::ui {

inline constexpr const char* kWindowFontFamily = "Segoe UI";

// Registers the substitutes for kWindowFontFamily. Call once after the
// QGuiApplication exists, before the window is created.
void install_font_fallbacks();

}  // namespace upd::ui
