import QtQuick
import QtQuick.Layouts
import QuolaTalk.Updater

// A dialog over the whole window: dims what is behind it, takes every click and,
// once shown, the keyboard focus, so Tab moves among its own buttons (the window
// disables what lies behind). Children go into the row of buttons. Return and Enter
// press `defaultButton`; Escape fires `dismissed`, which backs out of the dialog.
FocusScope {
    id: dialog
    property alias title: titleText.text
    property alias message: messageText.text
    property Item defaultButton: null
    default property alias buttons: buttonRow.data
    signal dismissed()

    Accessible.role: Accessible.Dialog
    Accessible.name: title
    Keys.onReturnPressed: if (defaultButton !== null) defaultButton.clicked()
    Keys.onEnterPressed: if (defaultButton !== null) defaultButton.clicked()
    Keys.onEscapePressed: dismissed()

    anchors.fill: parent
    z: 100
    onVisibleChanged: if (visible) forceActiveFocus()
    Component.onCompleted: if (visible) forceActiveFocus()

    Rectangle {
        anchors.fill: parent
        color: Theme.scrim
    }
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: (wheel) => { wheel.accepted = true }
    }

    Rectangle {
        anchors.centerIn: parent
        width: 440
        height: card.implicitHeight + 2 * 24
        radius: 10
        color: Theme.surface
        border.color: Theme.border

        ColumnLayout {
            id: card
            anchors.fill: parent
            anchors.margins: 24
            spacing: 12
            UiText {
                id: titleText
                Layout.fillWidth: true
                font.pixelSize: 18
                font.weight: Font.DemiBold
            }
            UiText {
                id: messageText
                Layout.fillWidth: true
                color: Theme.muted
                lineHeight: 1.15
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            }
            ButtonRow {
                id: buttonRow
                Layout.topMargin: 8
            }
        }
    }
}
