// The folder question of "Browse…" and "Change…": the one place that shows a folder
// dialog, so that a build for another system can route it to that system's own.
//
// Thread-safety: the returned function is called on the worker; the dialog itself
// lives on the main thread.
#pragma once

#include <QPointer>
#include <QQuickWindow>
#include <atomic>
#include <memory>

#include "updater/ui/runtime/worker.h"

namespace upd::ui {

// The desktop's own folder dialog (QtQuick.Dialogs' FolderDialog: through the
// desktop portal or the platform theme where there is one, else Qt Quick's own,
// inside the window and in its colours), opened over `window` on the main thread,
// starting in the given folder, while the calling thread waits for the answer. The
// dialog is the QML object "folderDialog", a child of the window, while it is open.
// No window, a window that is closing (`closing`), a dialog that cannot be made, or
// one that goes before it is answered: a cancelled pick.
PickFolder desktop_folder_dialog(QPointer<QQuickWindow> window, std::shared_ptr<std::atomic<bool>> closing);

}  // namespace upd::ui
