import QtQuick 2.6
import "../components"

// Register, log in and out, and the preferences kept with the account.
Page {
    id: page

    objectName: "accountPage"
    title: app.loggedIn ? qsTr("Account") : qsTr("Welcome")

    property bool registering: false
    property string pendingHandle
    property string pendingPassword

    function logIn() {
        var handle = handleField.text.trim()
        var password = passwordField.text
        message.clear()
        pendingHandle = handle
        app.queue.login(handle, password)
    }

    function register() {
        var handle = handleField.text.trim()
        var password = passwordField.text
        message.clear()
        registering = true
        pendingHandle = handle
        pendingPassword = password
        app.queue.registerUser(handle, password)
    }

    // What the last save sent: the settings take it only once the service confirms it.
    property bool sentOptIn: true
    property string sentLanguage

    function savePreferences() {
        var optIn = picks.checked
        var lang = languageField.text.trim().toLowerCase()
        sentOptIn = optIn
        sentLanguage = lang
        message.clear()
        app.queue.updatePreferences(optIn, lang)
    }
    // The field and the box show the confirmed settings again.
    function showConfirmed() {
        languageField.text = Qt.binding(function() { return page.app.settings.preferredSummaryLanguage })
        picks.checked = Qt.binding(function() { return page.app.settings.recommendations_opt_in })
    }

    Connections {
        target: page.app.client
        onRegistrationSuccess: {
            page.registering = false
            message.showNote(qsTr("Your account is ready. Logging in\u2026"))
            var handle = page.pendingHandle
            var password = page.pendingPassword
            page.pendingPassword = ""
            page.app.queue.login(handle, password)
        }
        onRegistrationError: {
            page.registering = false
            page.pendingPassword = ""
            message.showError(page.app.failureText("register", errorMessage))
        }
        onLoginSuccess: {
            passwordField.text = ""
            page.app.fileManager.saveUserHandle(page.pendingHandle)
            page.app.userHandle = page.pendingHandle
            page.app.sync.start()
            page.app.openLibrary()
        }
        onLoginError: message.showError(page.app.failureText("login", errorMessage))
        onPreferencesUpdateSuccess: {
            page.app.settings.preferredSummaryLanguage = page.sentLanguage
            page.app.settings.recommendations_opt_in = page.sentOptIn
            page.showConfirmed()
            message.showNote(qsTr("Preferences saved."))
        }
        onPreferencesUpdateError: {
            page.showConfirmed()
            message.showError(page.app.failureText("preferences", errorMessage))
        }
    }

    PageHeader {
        id: header
        width: parent.width
        title: page.title
        showBack: page.stack && page.stack.depth > 1
        onBackClicked: page.stack.pop()
    }

    ProgressBar {
        id: busyBar
        anchors.top: header.bottom
        width: parent.width
        indeterminate: true
        visible: page.app.client.busy
        objectName: "accountBusy"
    }

    Flickable {
        anchors.top: busyBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: column.height + 2 * Theme.margin
        clip: true

        Column {
            id: column
            x: Theme.margin
            y: Theme.margin
            width: Math.min(parent.width - 2 * Theme.margin, 560)
            spacing: Theme.spacing + 4

            Text {
                width: parent.width
                wrapMode: Text.Wrap
                color: Theme.secondaryText
                font.pixelSize: Theme.fontNormal
                text: page.app.loggedIn
                      ? (page.app.userHandle.length > 0 ? qsTr("Logged in as %1.").arg(page.app.userHandle)
                                                        : qsTr("You are logged in."))
                      : qsTr("Sorvane turns web pages into short summaries you can read, speed-read or listen to. Log in or create an account on the summarizer service.")
            }

            // Logged out: the credentials.
            TextField {
                id: handleField
                objectName: "handleField"
                visible: !page.app.loggedIn
                width: parent.width
                label: qsTr("User name")
                placeholderText: qsTr("Your user name")
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                focus: !page.app.loggedIn
                onAccepted: passwordField.forceActiveFocus()
            }
            TextField {
                id: passwordField
                objectName: "passwordField"
                visible: !page.app.loggedIn
                width: parent.width
                label: qsTr("Password")
                placeholderText: qsTr("Your password")
                echoMode: TextInput.Password
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
                onAccepted: page.logIn()
            }
            Row {
                visible: !page.app.loggedIn
                spacing: Theme.spacing
                Button {
                    objectName: "loginButton"
                    primary: true
                    text: qsTr("Log in")
                    enabled: !page.app.client.busy
                    onClicked: page.logIn()
                }
                Button {
                    objectName: "registerButton"
                    text: qsTr("Create account")
                    enabled: !page.app.client.busy
                    onClicked: page.register()
                }
            }

            // Logged in: preferences and logging out.
            TextField {
                id: languageField
                objectName: "languageField"
                visible: page.app.loggedIn
                width: parent.width
                label: qsTr("Preferred summary language (two letters, such as en or de; empty for the original)")
                text: page.app.settings.preferredSummaryLanguage
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                onAccepted: page.savePreferences()
            }
            CheckBox {
                id: picks
                objectName: "picksCheckBox"
                visible: page.app.loggedIn
                width: parent.width
                text: qsTr("Suggest articles to me")
                checked: page.app.settings.recommendations_opt_in
            }
            Row {
                visible: page.app.loggedIn
                spacing: Theme.spacing
                Button {
                    objectName: "savePreferencesButton"
                    primary: true
                    text: qsTr("Save preferences")
                    enabled: !page.app.client.busy
                    onClicked: page.savePreferences()
                }
                Button {
                    objectName: "logoutButton"
                    text: qsTr("Log out")
                    onClicked: {
                        page.app.player.stop()
                        page.app.queue.logout()
                        page.app.openAccount()
                    }
                }
            }
            Button {
                objectName: "libraryButton"
                visible: !page.app.loggedIn || page.stack.depth === 1
                text: page.app.loggedIn ? qsTr("Go to the library") : qsTr("Use without an account")
                onClicked: {
                    if (page.stack.depth > 1)
                        page.stack.pop()
                    else
                        page.app.openLibrary()
                }
            }

            Notice {
                id: message
                objectName: "accountMessage"
                width: parent.width
                height: implicitHeight
            }
        }
    }
}
