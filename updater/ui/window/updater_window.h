// The updater's window: the QML engine, the window state it binds to, and the
// window-side half of the language switch. The runtime sets properties on state()
// and connects to its callback signals.
//
// Thread-safety: create and use on the main thread; other threads reach the window
// only through post_to_window().
#pragma once

#include <QObject>
#include <QQmlApplicationEngine>

#include "platform/result.h"
#include "updater/ui/window/window_state.h"

class QQuickWindow;

namespace upd::ui {

// Where the markup lives inside the program's resources.
inline constexpr const char* kMainMarkupUrl = "qrc:/qt/qml/QuolaTalk/Updater/Main.qml";

class UpdaterWindow : public QObject {
  Q_OBJECT

 public:
  explicit UpdaterWindow(QObject* parent = nullptr);
  ~UpdaterWindow() override;

  // Creates the (still hidden) window in the current display language, with the
  // window font's fallbacks registered (install_font_fallbacks). Fails with
  // "create updater window: {}" carrying the markup's errors.
  [[nodiscard]] Result<void> create();

  WindowState& state() { return *state_; }
  QQmlEngine& engine() { return engine_; }
  // Null until create() succeeded.
  QQuickWindow* window() const { return window_; }

  // What the language selector does on the main thread before anything else hears
  // of it: index 0 makes the display language Russian, any other index English;
  // the window's texts switch at once and `languageIndex` follows.
  void apply_language(int index);

 private:
  QQmlApplicationEngine engine_;
  WindowState* state_;
  QQuickWindow* window_ = nullptr;
};

}  // namespace upd::ui
