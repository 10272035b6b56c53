import QtQuick
import QtQuick.Layouts
import QuolaTalk.State
import QuolaTalk.Updater

ScreenPage {
    number: 6
    defaultButton: retryButton

    RowLayout {
        spacing: 14
        StatusBadge {
            tint: Theme.danger
            path: "M12 7v6 M12 16.5v0.01"
        }
        Headline {
            Layout.fillWidth: true
            text: qsTranslate("Updater", "Something went wrong")
        }
    }
    UiText {
        objectName: "errorText"
        Layout.fillWidth: true
        Layout.topMargin: 6
        text: Updater.keepDashes(Updater.errorText)
        lineHeight: 1.15
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
    }
    UiText {
        Layout.fillWidth: true
        text: qsTranslate("Updater", "Details are in the log.")
        color: Theme.faint
        font.pixelSize: Theme.small
    }
    LinkText {
        objectName: "logLink"
        Layout.fillWidth: true
        visible: Updater.logFile !== ""
        text: Updater.wrapPath(Updater.logFile)
        font.pixelSize: Theme.small
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        onActivated: Updater.openLogFile()
    }
    Item { Layout.fillHeight: true }

    ButtonRow {
        AppButton {
            objectName: "errorCloseButton"
            text: qsTranslate("Updater", "Close")
            onClicked: Updater.close()
        }
        AppButton {
            id: retryButton
            objectName: "retryButton"
            kind: "primary"
            text: qsTranslate("Updater", "Retry")
            onClicked: Updater.retry()
        }
    }
}
