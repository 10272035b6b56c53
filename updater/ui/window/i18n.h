// The window's own texts: a Qt translation table per language, compiled into the
// program's resources as ":/i18n/updater_<code>.qm". English is the source
// language and needs no table.
//
// Thread-safety: main thread only (translators are process-wide in Qt).
#pragma once

#include <QString>
#include <QStringList>

class QQmlEngine;

namespace upd::ui {

inline constexpr const char* kTranslationsDir = ":/i18n";

// The codes of the compiled tables in `dir`, sorted ("ru").
QStringList available_window_translations(const QString& dir = kTranslationsDir);

// Switches the window's texts to "ru" or "en" and re-translates every window of
// `engine` at once. "en" without a table of its own selects the source texts. A
// code without a table logs WARN "select_window_translation({code}): [{available}]"
// (the available codes, comma-separated) and leaves the texts as they are. Returns whether the language was selected.
bool select_window_translation(QQmlEngine& engine, bool russian, const QString& dir = kTranslationsDir);

}  // namespace upd::ui
