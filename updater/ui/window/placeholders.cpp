/*
 * Fills positional markers in window texts and adds invisible Unicode characters that steer line
 * wrapping of paths and dashes.
 */
#include "updater/ui/window/placeholders.h"

namespace upd::ui {

QString fill_placeholders(const QString& text, const QStringList& args) {
  QString out;
  out.reserve(text.size());
  qsizetype next_arg = 0;
  qsizetype pos = 0;
  while (pos < text.size()) {
    qsizetype marker = text.indexOf(QStringLiteral("{}"), pos);
    // Stops when markers or arguments run out; the rest is copied unchanged, for example "a {} b
    // {}" with ["x"] gives "a x b {}".
    if (marker < 0 || next_arg >= args.size()) break;
    out += QStringView(text).mid(pos, marker - pos);
    out += args[next_arg++];
    pos = marker + 2;
  }
  out += QStringView(text).mid(pos);
  return out;
}

QString breakable_path(const QString& path) {
  QString out;
  // Each character adds at most one extra, so twice the size is enough room.
  out.reserve(path.size() * 2);
  for (const QChar c : path) {
    if (c == u' ') {
      out += QChar(0x00a0);
      continue;
    }
    out += c;
    if (c == u'\\' || c == u'/')
      out += QChar(0x200b);
    else if (c == u':' || c == u'-' || c == u'.')
      out += QChar(0x2060);
  }
  return out;
}

QString keep_dashes(const QString& text) {
  QString out = text;
  // Only a space directly before the dash is replaced, so a dash with no space before it is left
  // as it is.
  out.replace(QString::fromUtf16(u" \u2014"), QString::fromUtf16(u"\u00a0\u2014"));
  out.replace(QString::fromUtf16(u" \u2013"), QString::fromUtf16(u"\u00a0\u2013"));
  return out;
}

}  // namespace upd::ui
