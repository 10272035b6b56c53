import QtQuick
import QtQuick.Controls.Basic
import QuolaTalk.Updater

// A push button of the window: "primary" (filled accent), "secondary" (outlined)
// or "danger" (filled red). With the keyboard focus it shows a ring, and Space,
// Return or Enter presses it.
Button {
    id: control
    property string kind: "secondary"
    // Named by its label, so that a screen reader announces it.
    Accessible.name: control.text

    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()

    implicitHeight: 36
    leftPadding: 18
    rightPadding: 18
    font.pixelSize: Theme.body
    font.weight: kind === "secondary" ? Font.Normal : Font.DemiBold

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.enabled ? (control.kind === "secondary" ? Theme.text : "#ffffff") : Theme.faint
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: 6
        color: {
            if (control.kind === "primary")
                return control.down ? Theme.accentPressed : control.hovered ? Theme.accentHover : Theme.accent
            if (control.kind === "danger")
                return control.down ? Theme.danger : control.hovered ? Theme.dangerHover : Theme.danger
            return control.down ? Theme.border : control.hovered ? Theme.surfaceHover : Theme.surface
        }
        border.width: control.kind === "secondary" ? 1 : 0
        border.color: Theme.border
        FocusRing { shown: control.visualFocus }
    }
}
