// The updater with a way for tests to press a button in the window the splash check
// opens, which a test in another process cannot reach on the offscreen platform.
// With UPD_TEST_PRESS=<objectName>, once the window is shown a left click lands in the
// middle of the item of that name as soon as it is visible. Otherwise this is the
// product's executable.
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "updater/app/front_end_window.h"

namespace {

constexpr int kPollMs = 50;
constexpr int kGiveUpMs = 20000;

QQuickItem* find_item(QQuickWindow& window, const QString& name) {
  if (auto* found = window.contentItem()->findChild<QQuickItem*>(name)) return found;
  for (QQuickItem* candidate : window.findChildren<QQuickItem*>())
    if (candidate->objectName() == name) return candidate;
  return nullptr;
}

// Clicks `name` once it is visible and laid out; polls until then.
void press_when_ready(QPointer<QQuickWindow> window, QString name, int waited_ms) {
  if (window == nullptr) return;
  QQuickItem* item = find_item(*window, name);
  if (item == nullptr || !item->isVisible() || item->width() <= 0 || waited_ms < 200) {
    if (waited_ms >= kGiveUpMs) {
      std::fprintf(stderr, "pressing_updater: %s never became visible\n", name.toUtf8().constData());
      return;
    }
    QTimer::singleShot(kPollMs, [window, name, waited_ms] { press_when_ready(window, name, waited_ms + kPollMs); });
    return;
  }
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(window.data(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  upd::ui::RuntimeHooks hooks;
  if (const char* name = std::getenv("UPD_TEST_PRESS")) {
    hooks.before_loop = [name = QString::fromUtf8(name)](upd::ui::WindowSession& session) {
      press_when_ready(QPointer<QQuickWindow>(session.window().window()), name, 0);
    };
  }
  return upd::engine::run_process(args, upd::app::window_front_end(std::move(hooks)));
}
