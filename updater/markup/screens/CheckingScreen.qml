import QtQuick
import QtQuick.Layouts
import QuolaTalk.State
import QuolaTalk.Updater

ScreenPage {
    number: 0

    Item { Layout.fillHeight: true }
    Spinner {
        Layout.alignment: Qt.AlignHCenter
        running: parent.visible
    }
    UiText {
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 8
        text: qsTranslate("Updater", "Checking for updates…")
        font.pixelSize: 16
        color: Theme.muted
    }
    UiText {
        objectName: "retryText"
        Layout.alignment: Qt.AlignHCenter
        visible: Updater.retryAttempt > 0
        text: Updater.fill(qsTranslate("Updater", "Retrying…, attempt {} of {}"),
                           [Updater.retryAttempt, Updater.retryAttempts])
        font.pixelSize: Theme.small
        color: Theme.faint
    }
    Item { Layout.fillHeight: true }
}
