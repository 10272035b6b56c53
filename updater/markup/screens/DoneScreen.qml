import QtQuick
import QtQuick.Layouts
import QuolaTalk.State
import QuolaTalk.Updater

ScreenPage {
    number: 5
    defaultButton: launchButton

    Item { Layout.fillHeight: true }
    StatusBadge {
        Layout.alignment: Qt.AlignHCenter
        path: "M5 12.5l4.5 4.5 9.5-10"
    }
    Headline {
        objectName: "doneHeadline"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 6
        text: Updater.fill(qsTranslate("Updater", "Done: quolaTalk {}"), [Updater.doneVersion])
    }
    Item { Layout.fillHeight: true }

    ButtonRow {
        AppButton {
            objectName: "doneCloseButton"
            text: qsTranslate("Updater", "Close")
            onClicked: Updater.close()
        }
        AppButton {
            id: launchButton
            objectName: "launchButton"
            kind: "primary"
            text: qsTranslate("Updater", "Launch quolaTalk")
            onClicked: Updater.launch()
        }
    }
}
