import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QuolaTalk.State
import QuolaTalk.Updater

// The frameless window's own title bar: title, About, language, channel, further
// actions, minimize and close. Dragging its empty part moves the window.
Rectangle {
    id: bar
    required property Window window
    // A dialog is open over the screens: the bar still moves, minimizes and closes the
    // window (mouse only, so Tab stays in the dialog); its menus are unavailable.
    property bool dialogOpen: false
    objectName: "titleBar"

    height: Theme.titleBarHeight
    color: Theme.titleBar

    // Popups live above everything else; none stays open (and keeps the keyboard)
    // once a dialog opens.
    onDialogOpenChanged: {
        if (!dialogOpen)
            return
        languageMenu.close()
        channelMenu.close()
        moreMenu.close()
        aboutBox.close()
    }

    Rectangle {
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 1
        color: Theme.border
    }

    // The system's own move loop where there is one; otherwise (no window manager)
    // the window follows the pointer by hand.
    MouseArea {
        id: dragArea
        anchors.fill: parent
        property bool manual: false
        property point pressedAt
        onPressed: (mouse) => {
            manual = !bar.window.startSystemMove()
            pressedAt = Qt.point(mouse.x, mouse.y)
        }
        onPositionChanged: (mouse) => {
            if (!manual || !pressed)
                return
            bar.window.x += mouse.x - pressedAt.x
            bar.window.y += mouse.y - pressedAt.y
        }
        onReleased: manual = false
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Text {
            objectName: "windowTitle"
            Layout.leftMargin: 16
            Layout.fillWidth: true
            text: qsTranslate("Updater", "quolaTalk Updater")
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.body
            font.weight: Font.DemiBold
            elide: Text.ElideRight
        }

        IconButton {
            objectName: "aboutButton"
            enabled: !bar.dialogOpen
            accessibleName: qsTranslate("Updater", "About")
            iconPath: Icons.info
            onClicked: aboutBox.open()
        }

        IconButton {
            id: languageButton
            objectName: "languageButton"
            enabled: !bar.dialogOpen
            accessibleName: qsTranslate("Updater", "Language") + ": " + text
            iconPath: Icons.language
            text: Updater.languageIndex === 0 ? "RU" : "EN"
            onClicked: languageMenu.popup(languageButton, 0, languageButton.height)
            ThemedMenu {
                id: languageMenu
                objectName: "languageMenu"
                ThemedMenuItem {
                    objectName: "languageRussian"
                    text: qsTranslate("Updater", "Русский")
                    selected: Updater.languageIndex === 0
                    onTriggered: Updater.languageSelected(0)
                }
                ThemedMenuItem {
                    objectName: "languageEnglish"
                    text: qsTranslate("Updater", "English")
                    selected: Updater.languageIndex !== 0
                    onTriggered: Updater.languageSelected(1)
                }
            }
        }

        IconButton {
            id: channelButton
            objectName: "channelButton"
            enabled: !bar.dialogOpen
            accessibleName: qsTranslate("Updater", "Channel") + ": " + text
            visible: Updater.fullWindow
            iconPath: Icons.channel
            text: Updater.channels[Updater.channelIndex] ?? ""
            onClicked: channelMenu.popup(channelButton, 0, channelButton.height)
            ThemedMenu {
                id: channelMenu
                objectName: "channelMenu"
                Instantiator {
                    model: Updater.channels
                    delegate: ThemedMenuItem {
                        required property int index
                        required property string modelData
                        objectName: "channel_" + modelData
                        text: modelData
                        selected: index === Updater.channelIndex
                        onTriggered: Updater.channelSelected(index)
                    }
                    onObjectAdded: (index, object) => channelMenu.insertItem(index, object)
                    onObjectRemoved: (index, object) => channelMenu.takeItem(index)
                }
            }
        }

        IconButton {
            id: moreButton
            objectName: "moreButton"
            enabled: !bar.dialogOpen
            accessibleName: qsTranslate("Updater", "More actions")
            visible: Updater.fullWindow
            iconPath: Icons.more
            iconLineWidth: 3
            onClicked: moreMenu.popup(moreButton, moreButton.width - 230, moreButton.height)
            ThemedMenu {
                id: moreMenu
                objectName: "moreMenu"
                width: 230
                ThemedMenuItem {
                    objectName: "verifyAction"
                    text: qsTranslate("Updater", "Verify integrity")
                    enabled: !Updater.busy
                    onTriggered: Updater.verify()
                }
                ThemedMenuItem {
                    objectName: "removeAction"
                    text: qsTranslate("Updater", "Remove quolaTalk…")
                    enabled: !Updater.busy
                    onTriggered: Updater.confirmUninstall()
                }
            }
        }

        IconButton {
            objectName: "minimizeButton"
            focusPolicy: bar.dialogOpen ? Qt.NoFocus : Qt.StrongFocus
            accessibleName: qsTranslate("Updater", "Minimize")
            iconPath: Icons.minimize
            implicitWidth: 44
            onClicked: bar.window.showMinimized()
        }

        IconButton {
            objectName: "closeButton"
            focusPolicy: bar.dialogOpen ? Qt.NoFocus : Qt.StrongFocus
            iconPath: Icons.close
            implicitWidth: 44
            hoverColor: Theme.danger
            toolTipText: qsTranslate("Updater", "Close")
            onClicked: Updater.close()
        }
    }

    AboutBox {
        id: aboutBox
        x: parent.width - width - 12
        y: parent.height + 6
    }
}
