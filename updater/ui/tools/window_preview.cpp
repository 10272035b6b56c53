// Shows the updater's window filled with sample data, or renders every screen and
// dialog in both languages to PNG files.
//
//   upd_window_preview --out <dir>            writes <dir>/<lang>-<scene>.png
//   upd_window_preview --show [scene] [ru]    opens the window on one scene
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "updater/base/i18n.h"
#include "updater/base/i18n_texts.h"
#include "updater/ui/runtime/reporters.h"
#include "updater/ui/window/updater_window.h"

namespace {

using upd::engine::pick;
namespace texts = upd::engine::texts;
using upd::ui::WindowState;

// Builds the QString from the view's pointer and explicit length, so the text needs no terminating
// null and may hold embedded ones.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Reads the display language when called, not once, so each render pass after set_display_language
// gets changelog texts in that language; the third entry carries an empty summary and no notes.
QVariantList sample_changelog() {
  const bool ru = upd::engine::display_is_russian();
  return upd::ui::changelog_value({
      {"1.5.0", "2026-11-30", ru ? "Быстрее, легче, надёжнее." : "Faster, lighter, sturdier.",
       {ru ? "**Звонки**\n- Шумоподавление\n- Новый [журнал](https://quolatalk.com/log)"
           : "**Calls**\n- Noise suppression\n- A new [call log](https://quolatalk.com/log)"},
       true},
      {"1.4.3", "2026-11-02", ru ? "Исправления ошибок." : "Bug fixes.", {}, false},
      {"1.4.2", "2026-10-20", "", {}, false},
  });
}

// What a worker would have posted for a located installation with an update.
void fill_offer(WindowState& s) {
  // Sets only the offer fields; the caller picks the screen, so one filler serves the plain offer,
  // the focus, the required-dialog and the from-application scenes.
  s.set_version("1.4.2");
  s.set_build(1402);
  s.set_new_version("1.5.0");
  s.set_new_build(1500);
  s.set_download_size(q(upd::ui::download_size_text(48'300'000)));
  s.set_changelog(sample_changelog());
}

// The result screen for an installation that is up to date.
void show_latest(WindowState& s) {
  // Reuses version 1.5.0, the same as the offer's new version, so the result screen shows the
  // build the offer scenes would install.
  s.set_version("1.5.0");
  s.set_build(1500);
  s.set_screen(1);
}

// A download under way: `done` of `total` bytes at `speed` MB/s.
void show_download(WindowState& s, std::uint64_t done, std::uint64_t total, double speed) {
  // The bar's fraction comes from done/total, for example 20'300'000 / 48'300'000 ≈ 0.42 for the
  // main progress scene; progress_text gets the same raw numbers plus the speed.
  s.set_busy(true);
  s.set_status_text(q(pick(texts::kStage[1])));
  s.set_indeterminate(false);
  s.set_progress(static_cast<double>(done) / static_cast<double>(total));
  s.set_progress_text(q(upd::ui::progress_text(done, total, speed)));
  s.set_can_cancel(true);
  s.set_screen(4);
}

// Clears every dialog flag and sets the sample folder texts, so each scene starts from the same
// baseline and only changes what it shows; render_all calls it on a fresh window for each scene.
void reset(WindowState& s) {
  s.set_show_required_dialog(false);
  s.set_show_admin_denied(false);
  s.set_show_source_tree_guard(false);
  s.set_required(false);
  s.set_no_releases(false);
  s.set_delete_data(false);
  s.set_full_window(true);
  s.set_busy(false);
  s.set_install_dir("C:\\Users\\anna\\AppData\\Local\\Programs\\quolaTalk");
  s.set_log_file("C:\\Users\\anna\\AppData\\Roaming\\quolaTalk\\updater\\logs\\updater.log");
  s.set_data_dir_text("C:\\Users\\anna\\AppData\\Roaming\\quolaTalk");
}

// Declared ahead because the keyboard-focus scene's lambda calls it before its definition below.
void settle();

struct Scene {
  const char* name;
  std::function<void(upd::ui::UpdaterWindow&)> set_up;
};

// Looks the popup up by objectName under the window and calls its "open" method; when no such
// object exists nothing happens and the screenshot simply lacks the popup.
void open_popup(upd::ui::UpdaterWindow& w, const char* name) {
  if (QObject* popup = w.window()->findChild<QObject*>(name)) QMetaObject::invokeMethod(popup, "open");
}

// A title-bar button pressed: its menu drops down below it.
void press(upd::ui::UpdaterWindow& w, const char* name) {
  // Invokes the button's "clicked" signal by name, so the markup's own handler opens the menu; a
  // missing button is silently skipped.
  if (QObject* button = w.window()->findChild<QObject*>(name)) QMetaObject::invokeMethod(button, "clicked");
}

// Each name becomes the file stem "<lang>-<name>.png" and the --show argument, and the list order
// is the render order; the numeric prefix matches the screen index the scene sets.
std::vector<Scene> scenes() {
  return {
      {"0-checking", [](auto& w) { w.state().set_screen(0); }},
      {"0-checking-retry",
       [](auto& w) {
         w.state().set_screen(0);
         w.state().set_retry_attempts(4);
         w.state().set_retry_attempt(2);
       }},
      {"1-result", [](auto& w) { show_latest(w.state()); }},
      {"1-result-repaired",
       [](auto& w) {
         show_latest(w.state());
         w.state().set_repaired_files(3);
       }},
      {"1-result-no-releases",
       [](auto& w) {
         w.state().set_no_releases(true);
         w.state().set_version("");
         w.state().set_channel_index(2);
         w.state().set_screen(1);
       }},
      {"2-offer",
       [](auto& w) {
         fill_offer(w.state());
         w.state().set_screen(2);
       }},
      {"2-offer-keyboard-focus",
       [](auto& w) {
         fill_offer(w.state());
         w.state().set_screen(2);
         // Lets the screen switch take effect first, so the offer screen's button can be found and
         // focused; a Tab reason makes it draw its keyboard-focus look.
         settle();
         if (auto* button = w.window()->template findChild<QQuickItem*>("updateButton"))
           button->forceActiveFocus(Qt::TabFocusReason);
       }},
      {"2-offer-required-dialog",
       [](auto& w) {
         fill_offer(w.state());
         w.state().set_required(true);
         w.state().set_screen(2);
         w.state().set_show_required_dialog(true);
       }},
      {"2-offer-from-application",
       [](auto& w) {
         fill_offer(w.state());
         // An empty changelog with full_window off shows the compact offer used when the window is
         // opened for an application.
         w.state().set_changelog({});
         w.state().set_required(true);
         w.state().set_full_window(false);
         w.state().set_screen(2);
       }},
      {"3-install", [](auto& w) { w.state().set_screen(3); }},
      {"3-install-admin-denied",
       [](auto& w) {
         // The denied folder differs from the install folder so the dialog shows both paths.
         w.state().set_install_dir("C:\\Program Files\\quolaTalk");
         w.state().set_admin_denied_dir("C:\\Users\\anna\\AppData\\Local\\Programs\\quolaTalk");
         w.state().set_screen(3);
         w.state().set_show_admin_denied(true);
       }},
      {"3-install-source-tree",
       [](auto& w) {
         w.state().set_source_tree_dir("D:\\src\\quolatalk");
         w.state().set_screen(3);
         w.state().set_show_source_tree_guard(true);
       }},
      {"4-progress", [](auto& w) { show_download(w.state(), 20'300'000, 48'300'000, 6.2); }},
      {"4-progress-small", [](auto& w) { show_download(w.state(), 120'400, 800'000, 0.35); }},
      {"4-progress-cancelling",
       [](auto& w) {
         show_download(w.state(), 20'300'000, 48'300'000, 6.2);
         w.state().set_cancelling(true);
       }},
      {"4-progress-indeterminate",
       [](auto& w) {
         auto& s = w.state();
         s.set_busy(true);
         // Shows a status with an empty progress text and no cancel button, the combination an
         // indeterminate stage posts.
         s.set_status_text(q(pick(texts::kStage[3])));
         s.set_indeterminate(true);
         s.set_progress_text("");
         s.set_can_cancel(false);
         s.set_screen(4);
       }},
      {"5-done",
       [](auto& w) {
         w.state().set_done_version("1.5.0");
         w.state().set_screen(5);
       }},
      {"6-error",
       [](auto& w) {
         w.state().set_error_text(q(pick(texts::kErrorClass[0])));
         w.state().set_screen(6);
       }},
      {"7-uninstall",
       [](auto& w) {
         w.state().set_delete_data(true);
         w.state().set_screen(7);
       }},
      {"about",
       [](auto& w) {
         show_latest(w.state());
         open_popup(w, "aboutBox");
       }},
      {"menu-language",
       [](auto& w) {
         w.state().set_screen(0);
         press(w, "languageButton");
       }},
      {"menu-channel",
       [](auto& w) {
         w.state().set_screen(0);
         press(w, "channelButton");
       }},
      {"menu-actions",
       [](auto& w) {
         show_latest(w.state());
         press(w, "moreButton");
       }},
  };
}

// A fixed five rounds of event processing give bindings, layout and popup animations time to apply
// before a grab; a scene needing more rounds would be captured half-drawn.
void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Writes two files per scene, English then Russian, and stops at the first failure with exit code
// 1, leaving files already written in place.
int render_all(const QString& out_dir) {
  if (!QDir().mkpath(out_dir)) {
    std::fprintf(stderr, "cannot create %s\n", qPrintable(out_dir));
    return 1;
  }
  int written = 0;
  for (const bool russian : {false, true}) {
    // Set before each window is created, because create() reads the display language for the
    // window's texts and its language index.
    upd::engine::set_display_language(russian ? upd::engine::Lang::Russian : upd::engine::Lang::English);
    for (const Scene& scene : scenes()) {
      // A new window per scene keeps state, focus and open popups of one scene out of the next.
      upd::ui::UpdaterWindow window;
      if (auto created = window.create(); !created) {
        std::fprintf(stderr, "%s\n", created.error().message.c_str());
        return 1;
      }
      reset(window.state());
      // Shown before set_up so popups and menus open on a visible window, then settled so the grab
      // sees the finished frame.
      window.window()->show();
      scene.set_up(window);
      settle();
      // A null image, for example when the grab fails, is reported together with a failed save as
      // "cannot write".
      QImage image = window.window()->grabWindow();
      const QString file = QDir(out_dir).filePath(QString("%1-%2.png").arg(russian ? "ru" : "en", scene.name));
      if (image.isNull() || !image.save(file)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return 1;
      }
      ++written;
    }
  }
  std::printf("wrote %d screenshots to %s\n", written, qPrintable(out_dir));
  return 0;
}

// An unknown scene name matches nothing and leaves the reset baseline; closing the window ends
// exec() through the state's close signal.
int show(const QString& scene_name, bool russian) {
  upd::engine::set_display_language(russian ? upd::engine::Lang::Russian : upd::engine::Lang::English);
  upd::ui::UpdaterWindow window;
  if (auto created = window.create(); !created) {
    std::fprintf(stderr, "%s\n", created.error().message.c_str());
    return 1;
  }
  reset(window.state());
  QObject::connect(&window.state(), &WindowState::close, qApp, &QCoreApplication::quit);
  for (const Scene& scene : scenes()) {
    if (scene_name == scene.name) scene.set_up(window);
  }
  window.window()->show();
  return QGuiApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  // --out needs the directory argument; the graphics API has to be chosen before any Quick window
  // exists, which is why it comes before render_all.
  if (args.size() >= 3 && args[1] == "--out") {
    // Software rendering gives the same pixels with or without a GPU.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return render_all(args[2]);
  }
  if (args.size() >= 2 && args[1] == "--show") {
    // The scene defaults to "2-offer", and only a third argument of exactly "ru" selects Russian.
    return show(args.value(2, "2-offer"), args.value(3) == "ru");
  }
  std::fprintf(stderr, "usage: upd_window_preview --out <dir> | --show [scene] [ru]\n");
  return 2;
}
