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

}  // namespace upd::ui
