import QtQuick
import QtQuick.Layouts
import QuolaTalk.State
import QuolaTalk.Updater

// One of the window's screens; shown while `screen` holds its number. Children are
// laid out top to bottom inside the window's margins.
//
// The keyboard: a screen takes the focus when it shows (no control has it until
// Tab gives it one, so Space presses nothing unseen); Return and Enter press
// `defaultButton`, Escape presses `escapeButton`, each only while it is shown and
// enabled.
FocusScope {
    id: page
    required property int number
    property Item defaultButton: null
    property Item escapeButton: null
    default property alias content: column.data
    property alias spacing: column.spacing

    objectName: "screen" + number
    visible: Updater.screen === number
    onVisibleChanged: if (visible) forceActiveFocus()
    Component.onCompleted: if (visible) forceActiveFocus()

    function press(button, event) {
        event.accepted = button !== null && button.visible && button.enabled
        if (event.accepted)
            button.clicked()
    }
    Keys.onReturnPressed: (event) => press(defaultButton, event)
    Keys.onEnterPressed: (event) => press(defaultButton, event)
    Keys.onEscapePressed: (event) => press(escapeButton, event)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: Theme.margin
        spacing: Theme.gap
    }
}
