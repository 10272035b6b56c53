#include "updater/ui/window/updater_window.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQmlError>
#include <QQuickWindow>

#include "updater/base/i18n.h"
#include "updater/ui/window/fonts.h"
#include "updater/ui/window/i18n.h"

namespace upd::ui {

UpdaterWindow::UpdaterWindow(QObject* parent) : QObject(parent), state_(new WindowState(this)) {
  state_->expose_to(engine_);
  // Qt 6.4 does not search the compiled-in modules by default.
  engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
  // Connected first, so the texts have switched before any other listener (the
  // runtime's command to the worker) runs.
  connect(state_, &WindowState::languageSelected, this, &UpdaterWindow::apply_language);
}

// The engine member goes (with the window) before the base class deletes the state,
// so no binding ever sees a dead state.
UpdaterWindow::~UpdaterWindow() = default;

Result<void> UpdaterWindow::create() {
  install_font_fallbacks();
  // Links inside styled text take the application palette's link colour, which is
  // dark blue by default and unreadable on the dark window.
  QPalette palette = QGuiApplication::palette();
  palette.setColor(QPalette::Link, QColor(0x79, 0xa8, 0xff));
  QGuiApplication::setPalette(palette);

  const bool russian = engine::display_is_russian();
  (void)select_window_translation(engine_, russian);
  state_->set_language_index(russian ? 0 : 1);

  QList<QQmlError> errors;
  auto collect = connect(&engine_, &QQmlEngine::warnings, this,
                         [&errors](const QList<QQmlError>& warnings) { errors << warnings; });
  engine_.load(QUrl(QString::fromLatin1(kMainMarkupUrl)));
  disconnect(collect);
  if (engine_.rootObjects().isEmpty()) {
    QStringList texts;
    for (const QQmlError& e : errors) texts << e.toString();
    if (texts.isEmpty()) texts << QStringLiteral("the markup did not load");
    return fail("create updater window: " + texts.join("; ").toStdString());
  }
  window_ = qobject_cast<QQuickWindow*>(engine_.rootObjects().first());
  if (window_ == nullptr) return fail("create updater window: the markup's root is not a window");
  return {};
}

void UpdaterWindow::apply_language(int index) {
  const bool russian = index == 0;
  engine::set_display_language(russian ? engine::Lang::Russian : engine::Lang::English);
  (void)select_window_translation(engine_, russian);
  state_->set_language_index(russian ? 0 : 1);
}

}  // namespace upd::ui
