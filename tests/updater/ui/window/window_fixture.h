// A real updater window, shown on the offscreen platform, and the means to read
// what it shows and to click it like a user.
#pragma once

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

#include "updater/ui/window/updater_window.h"

namespace upd::test {

// Creates the process's QGuiApplication once (offscreen, software rendering), and
// starts collecting the warnings Qt prints about the markup.
void ensure_gui_app();

// The warnings about the markup (naming one of its files, or from a QML logging
// category) printed since the last call; they are still printed as well. Window
// tests expect none.
QStringList take_markup_warnings();

// A shown text as a person reads it: without the invisible line-break hints (zero-width
// space, word joiner) and with no-break spaces as spaces.
QString as_read(QString text);

// Lets bindings and queued calls run.
void process_events();

// The item with this objectName anywhere in `window` (popups included); fails the
// test when there is none.
QQuickItem* find_item(QQuickWindow* window, const char* object_name);
// A left click in the middle of the item, as a user would; fails when it is not visible.
void click_item(QQuickWindow* window, QQuickItem* target);

class WindowTest : public ::testing::Test {
 protected:
  // Opens the window in `russian` or English.
  void open_window(bool russian = false);
  void TearDown() override;

  ui::WindowState& state() { return window_->state(); }
  ui::UpdaterWindow& window() { return *window_; }

  // The item with this objectName anywhere in the window (popups included); fails
  // the test when there is none.
  QQuickItem* item(const char* object_name);
  // The same for objects that are not items (popups).
  QObject* object(const char* object_name);
  // Every non-empty text shown (effectively visible) at or below `root`, as read (as_read).
  QSet<QString> visible_texts(QQuickItem* root);
  // The texts of the screen on show.
  QSet<QString> screen_texts(int screen);
  // A left click in the middle of the item; fails when it is not visible.
  void click(QQuickItem* target);
  void click(const char* object_name) { click(item(object_name)); }
  static void settle() { process_events(); }

 private:
  std::unique_ptr<ui::UpdaterWindow> window_;
};

}  // namespace upd::test
