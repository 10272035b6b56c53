#include "updater/ui/window/placeholders.h"

namespace upd::ui {

QString fill_placeholders(const QString& text, const QStringList& args) {
  QString out;
  out.reserve(text.size());
  qsizetype next_arg = 0;
  qsizetype pos = 0;
  while (pos < text.size()) {
    qsizetype marker = text.indexOf(QStringLiteral("{}"), pos);
    if (marker < 0 || next_arg >= args.size()) break;
    out += QStringView(text).mid(pos, marker - pos);
    out += args[next_arg++];
    pos = marker + 2;
  }
  out += QStringView(text).mid(pos);
  return out;
}

}  // namespace upd::ui
