import QtQuick
import QtQuick.Controls.Basic
import QuolaTalk.State

// The updater's window: frameless, fixed at 600 × 440, its content chosen by
// Updater.screen. The program sets Updater's properties and answers its signals.
ApplicationWindow {
    id: root
    objectName: "updaterWindow"

    width: 600
    height: 440
    minimumWidth: 600
    maximumWidth: 600
    minimumHeight: 440
    maximumHeight: 440
    flags: Qt.Window | Qt.FramelessWindowHint
    title: qsTranslate("Updater", "quolaTalk Updater")
    color: Theme.window
    font.family: Theme.fontFamily
    font.pixelSize: Theme.body

    // While a dialog is open the screen behind it takes no input, keyboard included
    // (it is disabled, so it leaves the focus chain). The title bar stays above the
    // dialog: the window can still be moved, minimized and closed.
    readonly property bool dialogOpen: Updater.showRequiredDialog || Updater.showAdminDenied
                                       || Updater.showSourceTreeGuard

    // The Basic style's palette is light; every role the controls use is set dark.
    palette {
        window: Theme.window
        windowText: Theme.text
        base: Theme.surface
        text: Theme.text
        button: Theme.surface
        buttonText: Theme.text
        highlight: Theme.accent
        highlightedText: "#ffffff"
        link: Theme.link
        toolTipBase: Theme.surface
        toolTipText: Theme.text
        mid: Theme.border
        dark: Theme.border
        light: Theme.surfaceHover
    }

    TitleBar {
        id: titleBar
        window: root
        dialogOpen: root.dialogOpen
        anchors { left: parent.left; right: parent.right; top: parent.top }
        z: 200
    }

    Item {
        id: screens
        enabled: !root.dialogOpen
        anchors { left: parent.left; right: parent.right; top: titleBar.bottom; bottom: parent.bottom }

        CheckingScreen { anchors.fill: parent }
        ResultScreen { anchors.fill: parent }
        OfferScreen { anchors.fill: parent }
        InstallScreen { anchors.fill: parent }
        ProgressScreen { anchors.fill: parent }
        DoneScreen { anchors.fill: parent }
        ErrorScreen { anchors.fill: parent }
        UninstallScreen { anchors.fill: parent }
    }

    ModalDialog {
        objectName: "requiredDialog"
        visible: Updater.showRequiredDialog
        defaultButton: requiredUpdateButton
        onDismissed: Updater.showRequiredDialog = false
        title: qsTranslate("Updater", "Required update")
        message: Updater.keepDashes(qsTranslate("Updater", "This is a required update — without it quolaTalk may work unreliably."))
        AppButton {
            objectName: "skipAnywayButton"
            text: qsTranslate("Updater", "Skip anyway")
            onClicked: {
                Updater.showRequiredDialog = false
                Updater.skip()
            }
        }
        AppButton {
            id: requiredUpdateButton
            objectName: "requiredUpdateButton"
            kind: "primary"
            text: qsTranslate("Updater", "Update")
            onClicked: {
                Updater.showRequiredDialog = false
                Updater.update()
            }
        }
    }

    ModalDialog {
        objectName: "adminDeniedDialog"
        visible: Updater.showAdminDenied
        defaultButton: useDefaultFolderButton
        onDismissed: Updater.showAdminDenied = false
        title: Updater.adminPromptMissing === ""
               ? qsTranslate("Updater", "Administrator rights denied")
               : qsTranslate("Updater", "Administrator rights unavailable")
        message: Updater.adminPromptMissing === ""
                 ? Updater.fill(qsTranslate("Updater", "Install without administrator rights to {}?"),
                                [Updater.wrapPath(Updater.adminDeniedDir)])
                 : Updater.fill(qsTranslate("Updater", "{} is not installed, so administrator rights cannot be requested. Install without administrator rights to {}?"),
                                [Updater.adminPromptMissing, Updater.wrapPath(Updater.adminDeniedDir)])
        AppButton {
            objectName: "adminCancelButton"
            text: qsTranslate("Updater", "Cancel")
            onClicked: Updater.showAdminDenied = false
        }
        AppButton {
            id: useDefaultFolderButton
            objectName: "useDefaultFolderButton"
            kind: "primary"
            text: qsTranslate("Updater", "Yes, change folder")
            onClicked: {
                Updater.showAdminDenied = false
                Updater.useDefaultFolder()
            }
        }
    }

    ModalDialog {
        objectName: "sourceTreeDialog"
        visible: Updater.showSourceTreeGuard
        defaultButton: sourceTreeOkButton
        onDismissed: Updater.showSourceTreeGuard = false
        title: qsTranslate("Updater", "Can't install here")
        message: Updater.fill(qsTranslate("Updater", "The folder {} is the quolaTalk source tree — installing there would overwrite the sources. Choose another folder."),
                              [Updater.wrapPath(Updater.sourceTreeDir)])
        AppButton {
            id: sourceTreeOkButton
            objectName: "sourceTreeOkButton"
            kind: "primary"
            text: qsTranslate("Updater", "OK")
            onClicked: Updater.showSourceTreeGuard = false
        }
    }
}
