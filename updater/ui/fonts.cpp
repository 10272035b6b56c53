/*
 * Registers fallback families for the window font, so text still renders where that family is
 * missing.
 */
#include "updater/ui/fonts.h"

#include <QFont>
#include <QStringList>

namespace upd::ui {

void install_font_fallbacks() {
  QFont::insertSubstitutions(QString::fromLatin1(kWindowFontFamily),
                             QStringList{"DejaVu Sans", "Noto Sans", "Liberation Sans", "Arial"});
}

}  // namespace upd::ui
