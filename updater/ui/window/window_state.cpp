#include "updater/ui/window/window_state.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QQmlEngine>
#include <cmath>
#include <mutex>

#include "updater/base/version.h"
#include "updater/ui/window/placeholders.h"

namespace upd::ui {
namespace {

// The engine property through which the singleton factory finds its window's state.
constexpr const char* kStateProperty = "_upd_window_state";

void register_state_singleton() {
  static std::once_flag once;
  std::call_once(once, [] {
    qmlRegisterSingletonType<WindowState>("QuolaTalk.State", 1, 0, "Updater",
                                          [](QQmlEngine* engine, QJSEngine*) -> WindowState* {
                                            auto* state = engine->property(kStateProperty).value<WindowState*>();
                                            Q_ASSERT(state != nullptr);
                                            return state;
                                          });
  });
}

}  // namespace

WindowState::WindowState(QObject* parent) : QObject(parent) {
  updaterVersion_ = QString::fromUtf8(engine::kVersion);
  dataDirText_ = QStringLiteral("%APPDATA%\\quolaTalk");
  channels_ = kChannels;
  languageIndex_ = 1;
  fullWindow_ = true;
  repairedFiles_ = -1;
}

QString WindowState::fill(const QString& text, const QVariantList& args) const {
  QStringList texts;
  texts.reserve(args.size());
  for (const QVariant& arg : args) {
    const auto type = arg.typeId();
    if (type == QMetaType::Double || type == QMetaType::Float) {
      const double value = arg.toDouble();
      // Whole numbers up to 2^53 are exact in a double; print them as integers.
      if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) <= 9007199254740992.0) {
        texts << QString::number(static_cast<qint64>(value));
        continue;
      }
    }
    texts << arg.toString();
  }
  return keep_dashes(fill_placeholders(text, texts));
}

QString WindowState::wrapPath(const QString& path) const { return breakable_path(path); }

QString WindowState::keepDashes(const QString& text) const { return keep_dashes(text); }

void WindowState::expose_to(QQmlEngine& engine) {
  register_state_singleton();
  QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
  engine.setProperty(kStateProperty, QVariant::fromValue(this));
}

QVariantList changelog_value(const QList<ChangelogEntry>& entries) {
  QVariantList list;
  for (const ChangelogEntry& e : entries) {
    list << QVariantMap{{"version", e.version},
                        {"date", e.date},
                        {"summary", e.summary},
                        {"notes", e.notes},
                        {"hasNotes", e.has_notes}};
  }
  return list;
}

void post_to_window(QPointer<WindowState> state, std::function<void(WindowState&)> change) {
  // The state may die on the main thread at any moment, so this thread never
  // touches it: the call goes to the application, which outlives every window,
  // and only the main thread looks at the handle.
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(
      app,
      [state = std::move(state), change = std::move(change)] {
        if (WindowState* target = state.data()) change(*target);
      },
      Qt::QueuedConnection);
}

}  // namespace upd::ui
