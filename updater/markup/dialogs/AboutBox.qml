import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QuolaTalk.State
import QuolaTalk.Updater

// The About box: this updater's version and the product's web site.
Popup {
    id: box
    objectName: "aboutBox"
    readonly property string siteUrl: "https://quolatalk.com"

    width: 280
    padding: 18
    background: Rectangle {
        color: Theme.surface
        border.color: Theme.border
        radius: Theme.radius
    }

    contentItem: ColumnLayout {
        spacing: 6
        Text {
            text: qsTranslate("Updater", "quolaTalk Updater")
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 16
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "aboutVersion"
            text: Updater.fill(qsTranslate("Updater", "Version {}"), [Updater.updaterVersion])
            color: Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.small
        }
        Text {
            Layout.fillWidth: true
            Layout.topMargin: 4
            text: qsTranslate("Updater", "Installer and updater for quolaTalk.")
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.body
            wrapMode: Text.Wrap
        }
        LinkText {
            objectName: "aboutLink"
            Layout.topMargin: 4
            text: "quolatalk.com"
            onActivated: {
                box.close()
                Updater.openUrl(box.siteUrl)
            }
        }
    }
}
