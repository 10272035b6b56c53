import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QuolaTalk.State
import QuolaTalk.Updater

ScreenPage {
    id: page
    number: 3
    defaultButton: installButton
    // Kept here rather than in the check boxes' own state so that they survive the
    // trip through the progress screen and back.
    property bool startMenuShortcut: true
    property bool desktopShortcut: true

    Headline { text: qsTranslate("Updater", "Install quolaTalk") }
    UiText {
        Layout.fillWidth: true
        text: qsTranslate("Updater", "Choose a folder and options, then install.")
        color: Theme.muted
    }

    SectionLabel {
        Layout.topMargin: 12
        text: qsTranslate("Updater", "INSTALL FOLDER")
    }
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
            UiText {
                objectName: "installScreenDir"
                Layout.fillWidth: true
                text: Updater.installDir
                wrapMode: Text.NoWrap
                elide: Text.ElideMiddle
                ToolTip.visible: dirHover.hovered && truncated
                ToolTip.text: Updater.installDir
                HoverHandler { id: dirHover }
            }
            AppButton {
                objectName: "browseButton"
                implicitHeight: 32
                text: qsTranslate("Updater", "Browse…")
                onClicked: Updater.pickFolder()
            }
        }
    }

    ColumnLayout {
        Layout.topMargin: 10
        spacing: 6
        AppCheckBox {
            objectName: "startMenuCheck"
            text: qsTranslate("Updater", "Start Menu shortcut")
            checked: page.startMenuShortcut
            onToggled: page.startMenuShortcut = checked
        }
        AppCheckBox {
            objectName: "desktopCheck"
            text: qsTranslate("Updater", "Desktop shortcut")
            checked: page.desktopShortcut
            onToggled: page.desktopShortcut = checked
        }
    }

    Item { Layout.fillHeight: true }

    ButtonRow {
        AppButton {
            id: installButton
            objectName: "installButton"
            kind: "primary"
            text: qsTranslate("Updater", "Install")
            onClicked: Updater.install(page.startMenuShortcut, page.desktopShortcut)
        }
    }
}
