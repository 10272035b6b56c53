// The window's state: one object per window that holds every property the program
// writes and that the markup binds its screens to, and that announces every window
// callback as a signal carrying the callback's arguments. QML sees it as the
// singleton `Updater` of `import QuolaTalk.State`; the kebab-case names of the
// window model map to the camelCase names here through the table in
// updater/markup/README.md.
//
// Thread-safety: the object lives on the event loop's (main) thread and only that
// thread reads or writes it. Other threads change it with post_to_window().
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>

class QQmlEngine;

// A property of the window: Qt property `name` with getter name(), setter
// `setter`(value) that signals name##Changed only when the value changes.
#define UPD_WINDOW_PROPERTY(Type, name, setter)                      \
  Q_PROPERTY(Type name READ name WRITE setter NOTIFY name##Changed)  \
 public:                                                             \
  Type name() const { return name##_; }                              \
  void setter(const Type& value) {                                   \
    if (name##_ == value) return;                                    \
    name##_ = value;                                                 \
    emit name##Changed();                                            \
  }                                                                  \
  Q_SIGNAL void name##Changed();                                     \
                                                                     \
 private:                                                            \
  Type name##_{};

namespace upd::ui {

// The channel selector's items, in their fixed order.
inline const QStringList kChannels{"stable", "beta", "nightly", "test"};

class WindowState : public QObject {
  Q_OBJECT

  UPD_WINDOW_PROPERTY(int, screen, set_screen)
  UPD_WINDOW_PROPERTY(bool, busy, set_busy)
  UPD_WINDOW_PROPERTY(QString, statusText, set_status_text)
  UPD_WINDOW_PROPERTY(double, progress, set_progress)
  UPD_WINDOW_PROPERTY(QString, progressText, set_progress_text)
  UPD_WINDOW_PROPERTY(bool, indeterminate, set_indeterminate)
  UPD_WINDOW_PROPERTY(bool, canCancel, set_can_cancel)
  // The user pressed Cancel and the job has not ended yet: the button reads
  // "Cancelling…" and is disabled, and the bar and its line stand still.
  UPD_WINDOW_PROPERTY(bool, cancelling, set_cancelling)
  // While checking: the attempt a request that failed makes next (0: none yet) and
  // the most it makes, so that waiting for a retry does not look like a hang.
  UPD_WINDOW_PROPERTY(int, retryAttempt, set_retry_attempt)
  UPD_WINDOW_PROPERTY(int, retryAttempts, set_retry_attempts)
  // The files the repair that just ran put right (-1: no repair just ran).
  UPD_WINDOW_PROPERTY(int, repairedFiles, set_repaired_files)
  UPD_WINDOW_PROPERTY(QString, errorText, set_error_text)
  UPD_WINDOW_PROPERTY(QString, installDir, set_install_dir)
  UPD_WINDOW_PROPERTY(QString, version, set_version)
  UPD_WINDOW_PROPERTY(qint64, build, set_build)
  UPD_WINDOW_PROPERTY(bool, noReleases, set_no_releases)
  UPD_WINDOW_PROPERTY(QString, newVersion, set_new_version)
  UPD_WINDOW_PROPERTY(qint64, newBuild, set_new_build)
  UPD_WINDOW_PROPERTY(QString, downloadSize, set_download_size)
  UPD_WINDOW_PROPERTY(bool, required, set_required)
  UPD_WINDOW_PROPERTY(QVariantList, changelog, set_changelog)
  UPD_WINDOW_PROPERTY(QString, doneVersion, set_done_version)
  UPD_WINDOW_PROPERTY(bool, showAdminDenied, set_show_admin_denied)
  UPD_WINDOW_PROPERTY(QString, adminDeniedDir, set_admin_denied_dir)
  // The consent prompt's program when it is not installed (the offer above then says
  // so); empty when the user declined the prompt.
  UPD_WINDOW_PROPERTY(QString, adminPromptMissing, set_admin_prompt_missing)
  UPD_WINDOW_PROPERTY(bool, showSourceTreeGuard, set_show_source_tree_guard)
  UPD_WINDOW_PROPERTY(QString, sourceTreeDir, set_source_tree_dir)
  UPD_WINDOW_PROPERTY(bool, deleteData, set_delete_data)
  UPD_WINDOW_PROPERTY(bool, showRequiredDialog, set_show_required_dialog)
  UPD_WINDOW_PROPERTY(QString, updaterVersion, set_updater_version)
  UPD_WINDOW_PROPERTY(QString, dataDirText, set_data_dir_text)
  // The updater's log file, named on the error screen as a link that opens it.
  UPD_WINDOW_PROPERTY(QString, logFile, set_log_file)
  UPD_WINDOW_PROPERTY(int, languageIndex, set_language_index)
  UPD_WINDOW_PROPERTY(QStringList, channels, set_channels)
  UPD_WINDOW_PROPERTY(int, channelIndex, set_channel_index)
  UPD_WINDOW_PROPERTY(bool, fullWindow, set_full_window)
  // `build` as decimal text. A build number is a 64-bit integer; QML numbers are
  // doubles, so the markup shows this text rather than the number.
  Q_PROPERTY(QString buildText READ buildText NOTIFY buildChanged)

 public:
  QString buildText() const { return QString::number(build_); }

  // Starts with the window's fixed values: updater version "0.2.0", the four
  // channels, "%APPDATA%\quolaTalk", English, a full window on screen 0.
  // There is deliberately no default constructor: the QML engine must never make
  // an instance of its own.
  explicit WindowState(QObject* parent);

  // "{}" markers in `text` replaced, in order, by `args` (see fill_placeholders).
  // Numbers print as written: a whole number (a build number reaches QML as a
  // double) never in exponent notation. Dashes are kept with the word before them
  // (keep_dashes).
  Q_INVOKABLE QString fill(const QString& text, const QVariantList& args) const;
  // breakable_path and keep_dashes for the markup.
  Q_INVOKABLE QString wrapPath(const QString& path) const;
  Q_INVOKABLE QString keepDashes(const QString& text) const;

  // Makes this object the `Updater` singleton of `engine`. Call before loading
  // any markup into that engine; the engine does not take ownership.
  void expose_to(QQmlEngine& engine);

 signals:
  // The window's callbacks, fired by the markup.
  void pickFolder();
  void cancel();
  void channelSelected(int index);
  void check();
  void close();
  void install(bool start_menu_shortcut, bool desktop_shortcut);
  void launch();
  void useDefaultFolder();
  void openInstallFolder();
  void openLogFile();
  void confirmUninstall();
  void openUrl(const QString& url);
  void retry();
  void languageSelected(int index);
  void skip();
  void update();
  void uninstall(bool delete_data);
  void verify();
};

// One release in the update offer's "WHAT'S NEW" list. `notes` are paragraphs of
// Markdown, each shown as styled text.
struct ChangelogEntry {
  QString version;
  QString date;
  QString summary;
  QStringList notes;
  bool has_notes = false;
};

// The list as the `changelog` property holds it: maps with the keys version, date,
// summary, notes and hasNotes.
QVariantList changelog_value(const QList<ChangelogEntry>& entries);

// Runs `change` on the main thread from any thread, unless the state is gone by
// then. Dropped without running when there is no application to post to or its
// event loop never turns again. Safe while the main thread deletes the state.
void post_to_window(QPointer<WindowState> state, std::function<void(WindowState&)> change);

}  // namespace upd::ui
