/*
 * Tests the window's state object on its own: placeholder filling, starting values, change
 * signals, and post_to_window, which carries a call from a worker thread to the state's thread.
 * Posted calls run only when that thread processes events, in posting order, and are dropped once
 * the QPointer handle has gone null, including posts that race the deletion.
 */
#include "updater/ui/window/window_state.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QThread>
#include <atomic>

#include "tests/updater/ui/window/window_fixture.h"
#include "updater/ui/window/placeholders.h"

namespace upd::test {
namespace {

// Markers are {} pairs filled left to right; a marker with no argument stays, extra arguments are
// ignored, a lone brace is plain text, and braces inside an argument are never filled.
TEST(FillPlaceholders, FillsMarkersInOrder) {
  struct Case {
    QString text;
    QStringList args;
    QString expected;
  };
  const Case cases[] = {
      {"quolaTalk {} (build {})", {"1.2", "7"}, "quolaTalk 1.2 (build 7)"},
      {"{} → {}", {"1", "2"}, "1 → 2"},
      {"{}{}", {"a", "b"}, "ab"},
      {"no markers", {"x"}, "no markers"},
      {"{} and {}", {"only"}, "only and {}"},
      {"{}", {"{}"}, "{}"},                        // an argument is never a marker
      {"Version {}", {"{} x"}, "Version {} x"},
      {"{", {"a"}, "{"},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::fill_placeholders(c.text, c.args), c.expected) << c.text.toStdString();
}

TEST(WindowStateObject, StartsWithTheFixedValues) {
  ensure_gui_app();
  ui::WindowState s(nullptr);
  EXPECT_EQ(s.updaterVersion(), "0.2.0");
  EXPECT_EQ(s.channels(), (QStringList{"stable", "beta", "nightly", "test"}));
  EXPECT_EQ(s.dataDirText(), "%APPDATA%\\quolaTalk");
  EXPECT_TRUE(s.fullWindow());
  EXPECT_EQ(s.screen(), 0);
}

// Setting the same value twice emits once: a, a, b gives two signals and ends at b.
TEST(WindowStateObject, SignalsOnlyRealChanges) {
  ensure_gui_app();
  ui::WindowState s(nullptr);
  QSignalSpy spy(&s, &ui::WindowState::statusTextChanged);
  s.set_status_text("a");
  s.set_status_text("a");
  s.set_status_text("b");
  EXPECT_EQ(spy.count(), 2);
  EXPECT_EQ(s.property("statusText").toString(), "b");
}

// The worker posts both calls and is joined before any event runs, so the screen must stay 0 until
// process_events runs them on the main thread.
TEST(PostToWindow, RunsOnTheStateThreadAndIsDroppedOnceTheStateIsGone) {
  ensure_gui_app();
  auto* s = new ui::WindowState(nullptr);
  QPointer<ui::WindowState> handle(s);
  std::atomic<bool> ran_on_main{false};
  QThread* worker = QThread::create([&] {
    ui::post_to_window(handle, [&](ui::WindowState& st) {
      ran_on_main = QThread::currentThread() == st.thread();
      st.set_screen(4);
    });
    ui::post_to_window(handle, [](ui::WindowState& st) { st.set_screen(6); });
  });
  worker->start();
  worker->wait();
  delete worker;
  EXPECT_EQ(s->screen(), 0);  // nothing runs until the event loop turns
  process_events();
  EXPECT_TRUE(ran_on_main);
  EXPECT_EQ(s->screen(), 6);  // in posting order

  bool ran = false;
  ui::post_to_window(handle, [&](ui::WindowState&) { ran = true; });
  // This call is queued while the state lives, then the state is deleted before events run, so the
  // queued call must be skipped.
  delete s;
  process_events();
  EXPECT_FALSE(ran);
  ui::post_to_window(handle, [&](ui::WindowState&) { ran = true; });  // already null
  process_events();
  EXPECT_FALSE(ran);
}

// Workers are never joined: they keep posting while, and after, the main thread
// deletes the state. Nothing may touch the dead state.
TEST(PostToWindow, PostsRacingTheStatesDeletionAreDropped) {
  ensure_gui_app();
  auto* s = new ui::WindowState(nullptr);
  const QPointer<ui::WindowState> handle(s);
  std::atomic<int> posted{0};
  std::atomic<bool> stop{false};
  int ran = 0;
  bool deleted = false;
  int ran_after_delete = 0;
  // The worker posts in a tight loop; the main thread waits for 200 posts, runs some, deletes the
  // state, then waits for 200 more so posts both race and follow the deletion.
  QThread* worker = QThread::create([&] {
    while (!stop) {
      ui::post_to_window(handle, [&](ui::WindowState& st) {
        st.set_progress(st.progress() + 1);
        ++ran;
        if (deleted) ++ran_after_delete;
      });
      ++posted;
    }
  });
  worker->start();
  while (posted < 200) QThread::yieldCurrentThread();
  process_events();  // some run while the state lives
  const int before = posted;
  delete s;  // the worker is posting meanwhile
  // Set only after the delete; the posted calls run on the main thread, so ran_after_delete counts
  // any that still reached the state afterwards.
  deleted = true;
  while (posted < before + 200) QThread::yieldCurrentThread();
  stop = true;
  worker->wait();
  delete worker;
  process_events();
  EXPECT_GT(ran, 0);
  EXPECT_EQ(ran_after_delete, 0);
}

}  // namespace
}  // namespace upd::test
