// The changes the worker makes to the window. Each one is posted to the event loop's
// thread (post_to_window) with owned copies of its values and runs there only if the
// window still exists; with no event loop to post to it is dropped.
//
// Thread-safety: callable from any thread.
#pragma once

#include <QList>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <string>

#include "updater/ui/window/window_state.h"

namespace upd::ui {

inline constexpr int kNoRepair = -1;

// The update offer's fields as the window shows them.
struct UpdateFields {
  std::string version;
  std::string new_version;
  std::int64_t new_build = 0;
  std::string download_size;
  bool required = false;
  QList<ChangelogEntry> changelog;
};

// The update offer on show at once: busy off, the fields filled, screen 2. On the
// window's thread, for a window that opens on the offer.
void show_update_now(WindowState& state, const UpdateFields& fields);

class UiUpdates {
 public:
  explicit UiUpdates(QPointer<WindowState> window, std::function<void()> show = {}, std::function<void()> hide = {},
                     std::function<void()> quit = {})
      : window_(std::move(window)), show_(std::move(show)), hide_(std::move(hide)), quit_(std::move(quit)) {}

  void show_checking() const;
  // What the last repair did, shown with the result that follows it: the number of
  // files it repaired, added or removed; kNoRepair when no repair just ran.
  void show_repaired(int files) const;
  // A request of the check is about to make attempt `attempt` of `attempts`: shown
  // on the checking screen only (retries elsewhere keep their screen as it is).
  void show_retry(std::size_t attempt, std::size_t attempts) const;
  void show_install_screen() const;
  void show_result(bool no_releases, const std::string& version, std::int64_t build) const;
  void show_update(const UpdateFields& fields) const;
  void refresh_update(const UpdateFields& fields) const;
  void show_busy(const std::string& text) const;
  void show_preparing() const;
  void stage(const std::string& text, bool indeterminate, bool cancellable) const;
  void progress(float fraction, const std::string& text) const;
  void show_done(const std::string& version) const;
  void show_error(const std::string& message) const;
  void set_error_text(const std::string& message) const;
  void back_to_screen(int screen) const;
  void show_install_dir(const std::string& path) const;
  // The channel the window works with now, in the title bar and its menu.
  void show_channel(int index) const;
  void close_admin_dialog(const std::string& path) const;
  // The install screen's offer of `path` instead, after the rights were declined, or
  // when `missing_prompt` (the consent prompt's program) is not installed.
  void offer_user_folder(const std::string& path, const std::string& missing_prompt) const;
  void show_source_tree_refusal(const std::string& path) const;
  void show_uninstall_confirm(const std::string& path) const;
  void show_window() const;
  void hide_window() const;
  void quit() const;

  const QPointer<WindowState>& window() const { return window_; }

 private:
  void post(std::function<void(WindowState&)> change) const;
  void post_plain(const std::function<void()>& action) const;

  QPointer<WindowState> window_;
  std::function<void()> show_;
  std::function<void()> hide_;
  std::function<void()> quit_;
};

}  // namespace upd::ui
