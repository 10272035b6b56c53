import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QuolaTalk.State
import QuolaTalk.Updater

ScreenPage {
    number: 4
    escapeButton: cancelButton

    Item { Layout.fillHeight: true }
    Headline {
        objectName: "statusText"
        Layout.fillWidth: true
        text: Updater.statusText
        font.pixelSize: 18
    }
    ProgressBar {
        id: bar
        objectName: "progressBar"
        Accessible.name: Updater.statusText
        Accessible.description: Updater.progressText
        Layout.fillWidth: true
        Layout.topMargin: 4
        from: 0
        to: 1
        value: Updater.progress
        indeterminate: Updater.indeterminate

        background: Rectangle {
            implicitHeight: 8
            radius: 4
            color: Theme.surface
            border.color: Theme.border
        }
        contentItem: Item {
            implicitHeight: 8
            clip: true
            Rectangle {
                visible: !bar.indeterminate
                width: parent.width * Math.max(0, Math.min(1, bar.value))
                height: parent.height
                radius: 4
                color: Theme.accent
            }
            Rectangle {
                id: runner
                visible: bar.indeterminate
                width: parent.width * 0.3
                height: parent.height
                radius: 4
                color: Theme.accent
                XAnimator on x {
                    from: -runner.width
                    to: bar.width
                    duration: 1200
                    loops: Animation.Infinite
                    running: bar.indeterminate && bar.visible && !Updater.cancelling
                }
            }
        }
    }
    UiText {
        objectName: "progressText"
        Layout.fillWidth: true
        text: Updater.progressText
        color: Theme.muted
        font.pixelSize: Theme.small
    }
    Item { Layout.fillHeight: true }

    ButtonRow {
        AppButton {
            id: cancelButton
            objectName: "cancelButton"
            visible: Updater.canCancel || Updater.cancelling
            enabled: !Updater.cancelling
            text: Updater.cancelling ? qsTranslate("Updater", "Cancelling…") : qsTranslate("Updater", "Cancel")
            onClicked: Updater.cancel()
        }
    }
}
