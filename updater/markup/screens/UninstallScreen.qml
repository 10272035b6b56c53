import QtQuick
import QtQuick.Layouts
import QuolaTalk.State
import QuolaTalk.Updater

ScreenPage {
    number: 7

    Headline { text: qsTranslate("Updater", "Remove quolaTalk") }
    UiText {
        objectName: "uninstallText"
        Layout.fillWidth: true
        text: Updater.fill(qsTranslate("Updater", "This will delete the installation at {} and its shortcuts."),
                           [Updater.wrapPath(Updater.installDir)])
        color: Theme.muted
        lineHeight: 1.15
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
    }

    Rectangle {
        objectName: "deleteDataBox"
        Layout.fillWidth: true
        Layout.topMargin: 10
        implicitHeight: dataBox.implicitHeight + 28
        radius: Theme.radius
        color: Theme.surface
        border.color: Updater.deleteData ? Theme.danger : Theme.border
        ColumnLayout {
            id: dataBox
            anchors.fill: parent
            anchors.margins: 14
            spacing: 6
            AppCheckBox {
                objectName: "deleteDataCheck"
                Layout.fillWidth: true
                text: Updater.fill(qsTranslate("Updater", "Delete all data and settings ({})"),
                                   [Updater.wrapPath(Updater.dataDirText)])
                checked: Updater.deleteData
                onToggled: Updater.deleteData = checked
            }
            UiText {
                objectName: "deleteDataWarning"
                Layout.fillWidth: true
                Layout.leftMargin: 32
                text: Updater.keepDashes(qsTranslate("Updater", "This deletes your login, license and settings — cannot be undone."))
                color: Updater.deleteData ? Theme.dangerText : Theme.faint
                font.pixelSize: Theme.small + 1
            }
        }
    }

    Item { Layout.fillHeight: true }

    ButtonRow {
        AppButton {
            objectName: "uninstallCloseButton"
            text: qsTranslate("Updater", "Close")
            onClicked: Updater.close()
        }
        AppButton {
            objectName: "uninstallButton"
            kind: "danger"
            text: qsTranslate("Updater", "Remove quolaTalk")
            onClicked: Updater.uninstall(Updater.deleteData)
        }
    }
}
