import QtQuick 2.6

// Turns the service client's failure messages (English, technical: "Network error: ...",
// "HTTP 401: ...") into a short sentence in the user's language that says what to do. The
// technical text goes to the log.
QtObject {
    // What is known of the service: its address, named when it cannot be reached, and the
    // names of languages.
    property QtObject service
    readonly property string address: service ? service.address : ""

    function languageName(code) {
        return service ? service.languageName(String(code || "")) : String(code || "").toUpperCase()
    }

    // The HTTP status of a message of the form "HTTP 422: ...", 0 for a network failure and
    // -1 for anything else.
    function statusOf(message) {
        var text = String(message || "")
        if (text.indexOf("Network error:") === 0)
            return 0
        var match = /^HTTP (\d+):/.exec(text)
        return match ? parseInt(match[1], 10) : -1
    }

    // action: "login", "register", "summarize", "translate", "narrate", "sync", "status",
    // "preferences", "languages" or "hello"; language: the language asked for, where there is one.
    function describe(action, message, language) {
        var text = String(message || "")
        console.warn("[" + action + "] " + text)
        var status = statusOf(text)
        if (status === 0)
            return address.length > 0
                   ? qsTr("Can't reach the summarizer service at %1. Check the connection and try again.").arg(address)
                   : qsTr("Can't reach the summarizer service. Check the connection and try again.")
        if (text === "Not logged in. Please login first.")
            return qsTr("You are not logged in. Log in and try again.")
        if (text === "Server URL not configured" || text === "Invalid server URL" || text === "Secret not configured")
            return qsTr("This version of the app has no summarizer service set up.")
        if (text === "User handle and password are required")
            return qsTr("Enter your user name and your password.")
        if (text === "URL is required")
            return qsTr("Enter the address of a web page.")
        if (text === "Preferred language must be an ISO 639-1 code or empty")
            return qsTr("Enter a two-letter language code, such as de or es, or leave the field empty.")
        if (status === 401)
            return action === "login" ? qsTr("The user name or the password is wrong. Check them and try again.")
                                      : qsTr("Your session has ended. Please log in again.")
        if (status === 409 && action === "register")
            return qsTr("This user name is taken. Choose another one.")
        if (status === 400 && action === "register")
            return /password/i.test(text) ? qsTr("The password is too short. Choose a longer one.")
                                          : qsTr("The user name is not accepted. Use 1 to 64 visible characters.")
        if (status === 400 && action === "summarize")
            return qsTr("Only web addresses starting with http:// or https:// can be summarized.")
        if (status === 429)
            return qsTr("Too many attempts. Wait a minute and try again.")
        if (status === 404 && (action === "translate" || action === "narrate" || action === "status"))
            return qsTr("The service no longer has this summary. Sync the library and try again.")
        if (status === 422 && action === "translate")
            return qsTr("The service cannot translate this summary into %1. Choose another language.")
                   .arg(languageName(language))
        if (status === 422 && action === "narrate")
            return /translate it first/.test(text)
                   ? qsTr("Translate the summary into %1 first, then ask for its narration.").arg(languageName(language))
                   : qsTr("The service has no voice for %1. Choose another language.").arg(languageName(language))
        if (status >= 500)
            return qsTr("The summarizer service has a problem. Try again later.")
        if (status > 0)
            return qsTr("The summarizer service refused the request (error %1). Try again later.").arg(status)
        return qsTr("Something went wrong. Try again later.")
    }
}
