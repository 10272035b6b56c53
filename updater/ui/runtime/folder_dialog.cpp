#include "updater/ui/runtime/folder_dialog.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>
#include <future>

#include <fmt/format.h>

#include "platform/files.h"
#include "updater/base/log.h"

namespace upd::ui {

namespace fs = std::filesystem;

namespace {

using Answer = std::promise<std::optional<fs::path>>;

// Hears the dialog's answer and passes it on once; the dialog goes with it.
class FolderAnswer : public QObject {
  Q_OBJECT

 public:
  FolderAnswer(QObject* dialog, std::shared_ptr<Answer> answer) : QObject(dialog), answer_(std::move(answer)) {}

 public slots:
  void accepted() {
    const QUrl folder = parent()->property("selectedFolder").toUrl();
    give(folder.isLocalFile() ? std::optional<fs::path>(fs::path(folder.toLocalFile().toStdWString()))
                              : std::nullopt);
  }
  void rejected() { give(std::nullopt); }

 private:
  void give(std::optional<fs::path> picked) {
    if (!answer_) return;
    answer_->set_value(std::move(picked));
    answer_.reset();
    parent()->deleteLater();
  }

  std::shared_ptr<Answer> answer_;
};

// On the main thread: the dialog, opened, or nothing given to `answer` yet only when
// it could be opened.
void open_dialog(const QPointer<QQuickWindow>& window, const fs::path& start, const std::shared_ptr<Answer>& answer) {
  QQmlEngine* engine = window ? qmlEngine(window.data()) : nullptr;
  if (engine == nullptr) {
    answer->set_value(std::nullopt);
    return;
  }
  QQmlComponent component(engine);
  component.setData("import QtQuick.Dialogs\nFolderDialog {}", QUrl());
  QObject* dialog = component.create();
  if (dialog == nullptr) {
    engine::log_warn(fmt::format("folder dialog: {}", component.errorString().trimmed().toStdString()));
    answer->set_value(std::nullopt);
    return;
  }
  dialog->setObjectName(QStringLiteral("folderDialog"));
  dialog->setParent(window.data());
  dialog->setProperty("parentWindow", QVariant::fromValue<QWindow*>(window.data()));
  const std::string start_text = platform::path_text(start);
  dialog->setProperty("currentFolder", QUrl::fromLocalFile(QString::fromUtf8(start_text.data(),
                                                                              static_cast<qsizetype>(start_text.size()))));
  auto* relay = new FolderAnswer(dialog, answer);
  QObject::connect(dialog, SIGNAL(accepted()), relay, SLOT(accepted()));
  QObject::connect(dialog, SIGNAL(rejected()), relay, SLOT(rejected()));
  QMetaObject::invokeMethod(dialog, "open");
}

}  // namespace

PickFolder desktop_folder_dialog(QPointer<QQuickWindow> window, std::shared_ptr<std::atomic<bool>> closing) {
  return [window, closing](const fs::path& start) -> std::optional<fs::path> {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return std::nullopt;
    auto answer = std::make_shared<Answer>();
    auto future = answer->get_future();
    QMetaObject::invokeMethod(
        app,
        [answer, start, closing, window] {
          if (closing->load()) {
            answer->set_value(std::nullopt);
            return;
          }
          open_dialog(window, start, answer);
        },
        Qt::QueuedConnection);
    // The request, the dialog and the relay hold the promise: when every one has gone
    // unanswered (the application or the window went), the wait ends as a cancel.
    answer.reset();
    try {
      return future.get();
    } catch (const std::future_error&) {
      return std::nullopt;
    }
  };
}

}  // namespace upd::ui

#include "folder_dialog.moc"
