import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QuolaTalk.State
import QuolaTalk.Updater

// The located installation's folder: a click opens it; "Change…" picks another.
ColumnLayout {
    Layout.fillWidth: true
    spacing: 6

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 44
        radius: Theme.radius
        color: Theme.surface
        border.color: Theme.border

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 6
            spacing: 10
            Icon { path: Icons.folder; size: 18; color: Theme.muted }
            LinkText {
                id: dirLink
                objectName: "installDirLine"
                Layout.fillWidth: true
                text: Updater.installDir
                wrapMode: Text.NoWrap
                elide: Text.ElideMiddle
                color: lit ? Theme.link : Theme.text
                ToolTip.visible: (lit || activeFocus) && truncated
                ToolTip.text: Updater.installDir
                onActivated: Updater.openInstallFolder()
            }
            AppButton {
                objectName: "changeFolderButton"
                visible: Updater.fullWindow
                implicitHeight: 32
                text: qsTranslate("Updater", "Change…")
                enabled: !Updater.busy
                onClicked: Updater.pickFolder()
            }
        }
    }
    UiText {
        Layout.fillWidth: true
        visible: Updater.fullWindow
        text: Updater.keepDashes(qsTranslate("Updater", "Empty folder — full download; a folder with quolaTalk — update only."))
        color: Theme.faint
        font.pixelSize: Theme.small
    }
}
