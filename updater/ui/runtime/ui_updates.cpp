/*
 * Each UiUpdates method wraps a WindowState change in a lambda passed to post(). The values it
 * captures are already converted to QString on the calling thread, so the lambda owns them.
 * Screens are chosen by number: 0 checking, 1 result, 2 offer, 3 install, 4 busy, 5 done, 6 error
 * and 7 uninstall confirm. Methods that leave a job call job_ended before moving on. stage and
 * progress read the cancelling and indeterminate flags that busy_screen and the cancel handler
 * set, so a pending cancel freezes the busy screen.
 */
#include "updater/ui/runtime/ui_updates.h"

#include "updater/base/i18n.h"
#include "updater/base/i18n_texts.h"

namespace upd::ui {
namespace {

QString q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Leaves the screen and busy flag alone, so refresh_update can update an offer already on show.
void fill_update(WindowState& s, const UpdateFields& f) {
  s.set_version(q(f.version));
  s.set_new_version(q(f.new_version));
  s.set_new_build(f.new_build);
  s.set_download_size(q(f.download_size));
  s.set_required(f.required);
  s.set_changelog(changelog_value(f.changelog));
}

// Resets every progress-screen field, including the repair count back to kNoRepair, before
// switching to screen 4.
void busy_screen(WindowState& s, const QString& text, bool can_cancel) {
  s.set_status_text(text);
  s.set_progress(0);
  s.set_indeterminate(true);
  s.set_progress_text(QString());
  s.set_can_cancel(can_cancel);
  s.set_cancelling(false);
  s.set_repaired_files(kNoRepair);
  s.set_busy(true);
  s.set_screen(4);
}

// A job's end: whatever screen comes next, no cancel is pending any more.
void job_ended(WindowState& s) {
  s.set_busy(false);
  s.set_cancelling(false);
}

}  // namespace

void UiUpdates::post(std::function<void(WindowState&)> change) const { post_to_window(window_, std::move(change)); }

void UiUpdates::post_plain(const std::function<void()>& action) const {
  // An empty action posts nothing.
  if (!action) return;
  post([action](WindowState&) { action(); });
}

void UiUpdates::show_checking() const {
  post([](WindowState& s) {
    // Clears any attempt count left from an earlier check.
    s.set_retry_attempt(0);
    s.set_screen(0);
  });
}

void UiUpdates::show_repaired(int files) const {
  post([files](WindowState& s) { s.set_repaired_files(files); });
}

void UiUpdates::show_retry(std::size_t attempt, std::size_t attempts) const {
  post([attempt = static_cast<int>(attempt), attempts = static_cast<int>(attempts)](WindowState& s) {
    // Retries that arrive after the checking screen was left change nothing.
    if (s.screen() != 0) return;
    s.set_retry_attempts(attempts);
    s.set_retry_attempt(attempt);
  });
}

void UiUpdates::show_install_screen() const {
  post([](WindowState& s) {
    job_ended(s);
    s.set_screen(3);
  });
}

void UiUpdates::show_result(bool no_releases, const std::string& version, std::int64_t build) const {
  post([no_releases, version = q(version), build](WindowState& s) {
    job_ended(s);
    s.set_no_releases(no_releases);
    s.set_version(version);
    s.set_build(build);
    s.set_screen(1);
  });
}

void show_update_now(WindowState& s, const UpdateFields& fields) {
  job_ended(s);
  fill_update(s, fields);
  s.set_screen(2);
}

void UiUpdates::show_update(const UpdateFields& fields) const {
  // The lambda holds its own copy of fields, because the caller's object may be gone when it runs.
  post([fields](WindowState& s) { show_update_now(s, fields); });
}

void UiUpdates::refresh_update(const UpdateFields& fields) const {
  post([fields](WindowState& s) { fill_update(s, fields); });
}

void UiUpdates::show_busy(const std::string& text) const {
  post([text = q(text)](WindowState& s) { busy_screen(s, text, false); });
}

void UiUpdates::show_preparing() const {
  // Unlike show_busy, the preparing screen starts with its first stage text and can be cancelled.
  post([text = q(std::string(engine::pick(engine::texts::kStage[0])))](WindowState& s) { busy_screen(s, text, true); });
}

void UiUpdates::stage(const std::string& text, bool indeterminate, bool cancellable) const {
  post([text = q(text), indeterminate, cancellable](WindowState& s) {
    // A cancel already pressed holds the screen still while the job winds down; a
    // stage that no longer reads the flag means the cancel came too late.
    if (s.cancelling() && cancellable) return;
    s.set_cancelling(false);
    s.set_status_text(text);
    s.set_indeterminate(indeterminate);
    s.set_can_cancel(cancellable);
    // The download's figures belong to the download: a later stage shows its own
    // headline over an empty line.
    if (indeterminate) s.set_progress_text(QString());
  });
}

void UiUpdates::progress(float fraction, const std::string& text) const {
  post([fraction, text = q(text)](WindowState& s) {
    // Progress is dropped during a cancel and on indeterminate stages, so a stray update cannot
    // refill the line.
    if (s.cancelling() || s.indeterminate()) return;
    s.set_progress(fraction);
    s.set_progress_text(text);
  });
}

void UiUpdates::show_done(const std::string& version) const {
  post([version = q(version)](WindowState& s) {
    job_ended(s);
    s.set_done_version(version);
    s.set_screen(5);
  });
}

void UiUpdates::show_error(const std::string& message) const {
  post([message = q(message)](WindowState& s) {
    job_ended(s);
    s.set_error_text(message);
    s.set_screen(6);
  });
}

void UiUpdates::set_error_text(const std::string& message) const {
  // Changes only the text, not the screen or the busy state.
  post([message = q(message)](WindowState& s) { s.set_error_text(message); });
}

void UiUpdates::back_to_screen(int screen) const {
  post([screen](WindowState& s) {
    // Ends the job, whichever screen it returns to.
    job_ended(s);
    s.set_screen(screen);
  });
}

void UiUpdates::show_install_dir(const std::string& path) const {
  post([path = q(path)](WindowState& s) { s.set_install_dir(path); });
}

void UiUpdates::show_channel(int index) const {
  post([index](WindowState& s) { s.set_channel_index(index); });
}

void UiUpdates::close_admin_dialog(const std::string& path) const {
  post([path = q(path)](WindowState& s) {
    s.set_install_dir(path);
    s.set_show_admin_denied(false);
  });
}

void UiUpdates::offer_user_folder(const std::string& path, const std::string& missing_prompt) const {
  post([path = q(path), missing = q(missing_prompt)](WindowState& s) {
    job_ended(s);
    s.set_admin_denied_dir(path);
    s.set_admin_prompt_missing(missing);
    s.set_show_admin_denied(true);
    // The folder offer appears as a dialog over the install screen.
    s.set_screen(3);
  });
}

void UiUpdates::show_source_tree_refusal(const std::string& path) const {
  post([path = q(path)](WindowState& s) {
    job_ended(s);
    s.set_source_tree_dir(path);
    // The guard is shown over the current screen, which stays unchanged.
    s.set_show_source_tree_guard(true);
  });
}

void UiUpdates::show_uninstall_confirm(const std::string& path) const {
  post([path = q(path)](WindowState& s) {
    s.set_install_dir(path);
    // Each confirm starts with data deletion off; this does not end a job.
    s.set_delete_data(false);
    s.set_screen(7);
  });
}

// These run the window callbacks on the window's thread, and an empty callback does nothing.
void UiUpdates::show_window() const { post_plain(show_); }
void UiUpdates::hide_window() const { post_plain(hide_); }
void UiUpdates::quit() const { post_plain(quit_); }

}  // namespace upd::ui
