// The window's font: "Segoe UI", which Windows has. Elsewhere the family is
// substituted by fonts that cover Latin and Cyrillic (DejaVu Sans on Debian), so
// Russian never shows as empty boxes.
#pragma once

#include <QString>
#include <QStringList>

namespace upd::ui {

inline constexpr const char* kWindowFontFamily = "Segoe UI";

// The substitutes, most preferred first.
inline const QStringList kWindowFontFallbacks{"DejaVu Sans", "Noto Sans", "Liberation Sans", "Arial"};

// Registers the substitutes for kWindowFontFamily (process-wide), keeping any the
// family already has. Idempotent; UpdaterWindow::create() calls it. Main thread.
void install_font_fallbacks();

}  // namespace upd::ui
