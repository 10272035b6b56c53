/*
 * Sets up one offscreen, software-rendered QGuiApplication per process, opens an UpdaterWindow
 * inside the WindowTest fixture, and gives tests ways to find items by objectName, read the texts
 * they show and click them. ensure_gui_app installs collect_markup_warnings as Qt's message
 * handler before the application exists, so markup warnings collect in markup_warnings while still
 * reaching the earlier handler, and TearDown drains that list and expects it empty. open_window
 * must run before item, object, click or state, since they dereference window_. Clicks and
 * teardown end with process_events so bindings, queued calls and deferred deletions run before the
 * next check.
 */
#include "tests/updater/ui/window/window_fixture.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTest>
#include <cstdlib>
#include <mutex>

#include "updater/base/i18n.h"

namespace upd::test {

namespace {

// Qt may call the message handler from whichever thread logs, so the list needs a lock.
std::mutex markup_warnings_mutex;
QStringList markup_warnings;  // guarded by markup_warnings_mutex
// The handler that was in place before collect_markup_warnings; messages are still handed to it so
// they keep being printed.
QtMessageHandler qt_default_handler = nullptr;

// Keeps a message only when it is a warning or worse and either names a .qml file or comes from a
// qml or js category; a warning in qt.qml.binding is kept, a debug line in the same category is
// not. Every message is passed on afterwards.
void collect_markup_warnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // A null category becomes an empty string so the comparisons below need no null check.
  const QLatin1String category(context.category ? context.category : "");
  const bool markup = message.contains(QLatin1String(".qml")) || category.startsWith(QLatin1String("qt.qml")) ||
                      category == QLatin1String("qml") || category == QLatin1String("js");
  if (type != QtDebugMsg && type != QtInfoMsg && markup) {
    std::lock_guard lock(markup_warnings_mutex);
    markup_warnings << message;
  }
  if (qt_default_handler != nullptr) qt_default_handler(type, context, message);
}

}  // namespace

// Swapping under the lock returns every warning collected so far and leaves the list empty, so
// each warning is reported by one call only.
QStringList take_markup_warnings() {
  std::lock_guard lock(markup_warnings_mutex);
  QStringList taken;
  taken.swap(markup_warnings);
  return taken;
}

// Returns at once when an application already exists, so this function changes the handler and the
// environment at most once per process.
void ensure_gui_app() {
  if (QGuiApplication::instance() != nullptr) return;
  // Installed before the application is built so warnings printed while it starts are caught too.
  qt_default_handler = qInstallMessageHandler(collect_markup_warnings);
  // Headless whatever the caller's environment says.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Only filled in when unset; the folder is per process, named after the pid, and readable by its
  // owner alone.
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    const QString runtime = QDir::temp().filePath(QString("upd-ui-runtime-%1").arg(QCoreApplication::applicationPid()));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
  }
  // Must be chosen before any QQuickWindow is created, or it has no effect on that window.
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  // Static because QGuiApplication keeps using argc and argv for its whole life, which outlasts
  // this function.
  static int argc = 1;
  static char name[] = "ui_tests";
  static char* argv[] = {name, nullptr};
  new QGuiApplication(argc, argv);  // as in the product; lives until the process ends
}

// The display language is set before the window is built so it starts in that language; a failed
// create or a window that is never exposed ends the test here.
void WindowTest::open_window(bool russian) {
  ensure_gui_app();
  engine::set_display_language(russian ? engine::Lang::Russian : engine::Lang::English);
  window_ = std::make_unique<ui::UpdaterWindow>();
  auto created = window_->create();
  ASSERT_TRUE(created) << created.error().message;
  window_->window()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_->window()));
  settle();
}

// The window goes first, then the language is reset and events settle, so objects deleted later
// are gone and their warnings counted before the final check.
void WindowTest::TearDown() {
  window_.reset();
  engine::set_display_language(engine::Lang::English);
  settle();
  EXPECT_EQ(take_markup_warnings(), QStringList{});
}

// The content item's QObject children are searched first; only when that finds nothing are all
// items under the window scanned, and there the last match wins.
QQuickItem* find_item(QQuickWindow* window, const char* object_name) {
  auto* found = window->contentItem()->findChild<QQuickItem*>(object_name);
  if (found == nullptr) {
    // Popups' items hang below the window's overlay, which is not a QObject child.
    for (QQuickItem* candidate : window->findChildren<QQuickItem*>()) {
      if (candidate->objectName() == QLatin1String(object_name)) found = candidate;
    }
  }
  EXPECT_NE(found, nullptr) << "no item named " << object_name;
  return found;
}

QQuickItem* WindowTest::item(const char* object_name) { return find_item(window_->window(), object_name); }

QObject* WindowTest::object(const char* object_name) {
  auto* found = window_->window()->findChild<QObject*>(object_name);
  EXPECT_NE(found, nullptr) << "no object named " << object_name;
  return found;
}

QString as_read(QString text) {
  text.remove(QChar(0x200b));
  text.remove(QChar(0x2060));
  text.replace(QChar(0x00a0), QChar(u' '));
  return text;
}

// Depth-first; a hidden or fully transparent item prunes its whole subtree. Only string-typed text
// properties count, and equal texts collapse into one entry of the set.
QSet<QString> WindowTest::visible_texts(QQuickItem* root) {
  QSet<QString> texts;
  if (root == nullptr || !root->isVisible() || root->opacity() == 0) return texts;
  const QVariant text = root->property("text");
  if (text.typeId() == QMetaType::QString && !text.toString().isEmpty()) texts.insert(as_read(text.toString()));
  for (QQuickItem* child : root->childItems()) texts.unite(visible_texts(child));
  return texts;
}

// Screens are found by name, so screen 6 is the item named screen6.
QSet<QString> WindowTest::screen_texts(int screen) {
  return visible_texts(item(QString("screen%1").arg(screen).toUtf8().constData()));
}

// The point clicked is the item's centre in scene coordinates; a 100×40 item at scene (10, 20) is
// clicked at (60, 40).
void click_item(QQuickWindow* window, QQuickItem* target) {
  ASSERT_NE(target, nullptr);
  ASSERT_TRUE(target->isVisible()) << target->objectName().toStdString() << " is not visible";
  // Views lay out their items when the window renders next; let a frame pass.
  QTest::qWait(20);
  const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  process_events();
}

void WindowTest::click(QQuickItem* target) { click_item(window_->window(), target); }

// Three rounds let events posted while handling earlier ones run as well; deleteLater requests are
// sent explicitly because a bare processEvents call does not deliver them.
void process_events() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace upd::test
