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
    Item { Layout.fillHeight: true }
}
