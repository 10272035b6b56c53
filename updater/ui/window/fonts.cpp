/*
 * Registers the window font's fallback families with Qt's font substitution table.
 */
#include "updater/ui/window/fonts.h"

#include <QFont>

namespace upd::ui {

void install_font_fallbacks() {
  const QString family = QString::fromLatin1(kWindowFontFamily);
  const QStringList present = QFont::substitutes(family);
  for (const QString& fallback : kWindowFontFallbacks) {
    // Skips names already present, compared case-insensitively, so repeated calls add no
    // duplicates.
    if (!present.contains(fallback, Qt::CaseInsensitive)) QFont::insertSubstitution(family, fallback);
  }
}

}  // namespace upd::ui
