/*
 * Keeps at most one Qt translator installed for the window's texts and switches it by language
 * code. A new table is loaded before the old one is removed, so a failed load leaves the current
 * texts untouched, and the QML engine is re-translated only after a successful switch.
 */
#include "updater/ui/window/i18n.h"

#include <QCoreApplication>
#include <QDir>
#include <QQmlEngine>
#include <QTranslator>
#include <fmt/format.h>
#include <memory>

#include "updater/base/log.h"

namespace upd::ui {
namespace {

// The one translator the window uses; absent while the source texts are shown.
std::unique_ptr<QTranslator>& current_translator() {
  // Static, so the translator outlives each call; Qt keeps only a pointer to installed translators
  // and does not own them.
  static std::unique_ptr<QTranslator> translator;
  return translator;
}

void remove_translator() {
  if (auto& translator = current_translator()) {
    QCoreApplication::removeTranslator(translator.get());
    translator.reset();
  }
}

}  // namespace

QStringList available_window_translations(const QString& dir) {
  QStringList codes;
  const QStringList files = QDir(dir).entryList({"updater_*.qm"}, QDir::Files, QDir::Name);
  // Strips the 8-character "updater_" prefix and the 3-character ".qm" suffix: "updater_ru.qm" (13
  // characters) gives mid(8, 2), which is "ru".
  for (const QString& file : files) codes << file.mid(8, file.size() - 8 - 3);
  return codes;
}

bool select_window_translation(QQmlEngine& engine, bool russian, const QString& dir) {
  const QString code = russian ? QStringLiteral("ru") : QStringLiteral("en");
  const QStringList available = available_window_translations(dir);
  if (available.contains(code)) {
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("updater_%1.qm").arg(code), dir)) {
      engine::log_warn(fmt::format("select_window_translation({}): cannot load updater_{}.qm", code.toStdString(),
                                   code.toStdString()));
      return false;
    }
    remove_translator();
    QCoreApplication::installTranslator(translator.get());
    current_translator() = std::move(translator);
  } else if (code == QLatin1String("en")) {
    remove_translator();
  } else {
    engine::log_warn(fmt::format("select_window_translation({}): [{}]",
                                 code.toStdString(), available.join(", ").toStdString()));
    return false;
  }
  engine.retranslate();
  return true;
}

}  // namespace upd::ui
