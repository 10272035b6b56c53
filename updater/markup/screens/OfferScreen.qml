import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QuolaTalk.State
import QuolaTalk.Updater

ScreenPage {
    number: 2
    defaultButton: updateButton
    spacing: 8

    RowLayout {
        spacing: 12
        Headline { text: qsTranslate("Updater", "Update available") }
        Rectangle {
            objectName: "requiredBadge"
            visible: Updater.required
            implicitWidth: badgeText.implicitWidth + 16
            implicitHeight: 22
            radius: 11
            color: Qt.rgba(Theme.warning.r, Theme.warning.g, Theme.warning.b, 0.18)
            UiText {
                id: badgeText
                anchors.centerIn: parent
                text: qsTranslate("Updater", "required update")
                color: Theme.warning
                font.pixelSize: Theme.small
                font.weight: Font.DemiBold
            }
        }
        Item { Layout.fillWidth: true }
    }

    RowLayout {
        spacing: 16
        UiText {
            objectName: "versionArrow"
            text: Updater.fill(qsTranslate("Updater", "{} → {}"), [Updater.version, Updater.newVersion])
            font.pixelSize: 16
            font.weight: Font.DemiBold
        }
        UiText {
            Layout.fillWidth: true
            text: Updater.fill(qsTranslate("Updater", "Download size: {}"), [Updater.downloadSize])
            color: Theme.muted
        }
    }

    SectionLabel {
        Layout.topMargin: 8
        text: qsTranslate("Updater", "WHAT'S NEW")
    }

    Rectangle {
        Layout.fillWidth: true
        Layout.fillHeight: true
        radius: Theme.radius
        color: Theme.surface
        border.color: Theme.border
        clip: true

        UiText {
            anchors.centerIn: parent
            visible: Updater.changelog.length === 0
            text: qsTranslate("Updater", "No changelog available.")
            color: Theme.faint
        }

        ListView {
            id: changes
            objectName: "changelogList"
            Accessible.role: Accessible.List
            Accessible.name: qsTranslate("Updater", "WHAT'S NEW")
            anchors.fill: parent
            anchors.margins: 1
            topMargin: 12
            bottomMargin: 12
            spacing: 14
            clip: true
            model: Updater.changelog
            boundsBehavior: Flickable.StopAtBounds
            // Shown for as long as the notes are longer than the list, not only while
            // they move: the reader sees at once that there is more.
            ScrollBar.vertical: ScrollBar {
                id: notesBar
                objectName: "changelogScrollBar"
                policy: changes.contentHeight > changes.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                contentItem: Rectangle {
                    implicitWidth: 6
                    radius: 3
                    color: notesBar.pressed ? Theme.text : Theme.muted
                }
            }

            delegate: ColumnLayout {
                required property var modelData
                width: changes.width - 28
                x: 14
                spacing: 4
                RowLayout {
                    spacing: 8
                    UiText {
                        text: modelData.version
                        textFormat: Text.PlainText
                        font.weight: Font.DemiBold
                    }
                    UiText {
                        text: modelData.date
                        textFormat: Text.PlainText
                        color: Theme.faint
                        font.pixelSize: Theme.small
                    }
                }
                UiText {
                    Layout.fillWidth: true
                    visible: modelData.summary !== ""
                    text: modelData.summary
                    textFormat: Text.PlainText
                    color: Theme.muted
                }
                Repeater {
                    model: modelData.hasNotes ? modelData.notes : []
                    delegate: UiText {
                        required property string modelData
                        Layout.fillWidth: true
                        text: modelData
                        textFormat: Text.MarkdownText
                        font.pixelSize: 13
                        onLinkActivated: (link) => Updater.openUrl(link)
                    }
                }
            }
        }
    }

    ButtonRow {
        Layout.topMargin: 6
        AppButton {
            objectName: "skipButton"
            text: qsTranslate("Updater", "Skip")
            onClicked: {
                if (Updater.required)
                    Updater.showRequiredDialog = true
                else
                    Updater.skip()
            }
        }
        AppButton {
            id: updateButton
            objectName: "updateButton"
            kind: "primary"
            text: qsTranslate("Updater", "Update")
            onClicked: Updater.update()
        }
    }
}
