// The window's texts carry positional "{}" markers; the translation keeps their
// number and order, so the same arguments fill either language.
#pragma once

#include <QString>
#include <QStringList>

namespace upd::ui {

// Replaces each "{}" in `text`, left to right, by the next of `args`. Markers beyond
// the arguments stay as they are; surplus arguments are ignored. The arguments are
// inserted literally: a "{}" inside an argument is not a marker.
QString fill_placeholders(const QString& text, const QStringList& args);

// A folder path that a wrapped paragraph breaks only after a separator ('\\' or '/'):
// a zero-width space follows each separator, a word joiner each ':', '-' and '.',
// and spaces become no-break spaces. What it reads stays the same.
QString breakable_path(const QString& path);

// A dash (em or en) preceded by a space is bound to the word before it with a
// no-break space, so a wrapped line never starts with the dash.
QString keep_dashes(const QString& text);

}  // namespace upd::ui
