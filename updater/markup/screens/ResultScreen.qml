import QtQuick
import QtQuick.Layouts
import QuolaTalk.State
import QuolaTalk.Updater

ScreenPage {
    number: 1
    defaultButton: resultCloseButton

    RowLayout {
        spacing: 14
        StatusBadge {
            tint: Updater.noReleases ? Theme.muted : Theme.success
            path: Updater.noReleases ? "M6 12h12" : "M5 12.5l4.5 4.5 9.5-10"
        }
        ColumnLayout {
            spacing: 2
            Headline {
                objectName: "resultHeadline"
                Layout.fillWidth: true
                text: Updater.noReleases ? qsTranslate("Updater", "No releases in this branch yet")
                                         : qsTranslate("Updater", "Latest version is installed")
            }
            UiText {
                objectName: "resultVersion"
                visible: text !== ""
                color: Theme.muted
                text: Updater.version === "" ? ""
                      : Updater.fill(qsTranslate("Updater", "quolaTalk {} (build {})"), [Updater.version, Updater.buildText])
            }
            UiText {
                objectName: "repairResult"
                visible: Updater.repairedFiles >= 0
                color: Theme.muted
                text: Updater.repairedFiles === 0 ? qsTranslate("Updater", "Every file was intact.")
                      : Updater.fill(qsTranslate("Updater", "Files repaired: {}"), [Updater.repairedFiles])
            }
        }
    }

    Item { Layout.fillHeight: true }
    FolderLine {}
    Item { Layout.preferredHeight: 8 }

    ButtonRow {
        AppButton {
            objectName: "resultVerifyButton"
            visible: Updater.fullWindow
            text: qsTranslate("Updater", "Verify integrity")
            onClicked: Updater.verify()
        }
        AppButton {
            objectName: "checkAgainButton"
            text: qsTranslate("Updater", "Check again")
            onClicked: Updater.check()
        }
        AppButton {
            id: resultCloseButton
            objectName: "resultCloseButton"
            kind: "primary"
            text: qsTranslate("Updater", "Close")
            onClicked: Updater.close()
        }
    }
}
