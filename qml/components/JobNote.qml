import QtQuick 2.6

// One page being added to the library, or a summary's translation or narration: while the
// service works on it, a line that says so; when the service gave up, why in words the user
// can act on, with "Try again" and "Dismiss".
Rectangle {
    id: note

    // A job as the job watcher lists it: key, kind, source, state and, when failed, reason.
    property var job: ({})
    // For a translation or narration: the summary's title and the language's name.
    property string title
    property string languageName
    readonly property bool failed: job.state === "failed"

    signal retryRequested()
    signal dismissRequested()

    function translationReasonText(reason) {
        switch (reason) {
        case "not_found":
            return qsTr("\u201c%1\u201d is no longer on the service, so it cannot be translated. Sync your library.").arg(title)
        case "language_not_installed":
            return qsTr("The service cannot translate \u201c%1\u201d into %2. Choose another language.").arg(title).arg(languageName)
        case "timed_out":
            return qsTr("Translating \u201c%1\u201d into %2 took too long. Try again later.").arg(title).arg(languageName)
        case "interrupted":
            return qsTr("The service stopped while translating \u201c%1\u201d. Try again.").arg(title)
        default:
            return qsTr("The service could not translate \u201c%1\u201d into %2 because of a problem of its own. Try again later.").arg(title).arg(languageName)
        }
    }
    function narrationReasonText(reason) {
        switch (reason) {
        case "not_found":
            return qsTr("The service has no %2 text of \u201c%1\u201d to narrate. Translate it first, or sync your library.").arg(title).arg(languageName)
        case "language_not_installed":
            return qsTr("The service has no %2 voice to narrate \u201c%1\u201d. Choose another language.").arg(title).arg(languageName)
        case "too_long":
            return qsTr("\u201c%1\u201d is too long to be narrated.").arg(title)
        case "timed_out":
            return qsTr("Narrating \u201c%1\u201d took too long. Try again later.").arg(title)
        case "interrupted":
            return qsTr("The service stopped while narrating \u201c%1\u201d. Try again.").arg(title)
        default:
            return qsTr("The service could not narrate \u201c%1\u201d in %2 because of a problem of its own. Try again later.").arg(title).arg(languageName)
        }
    }
    function pendingText() {
        if (job.kind === "translate")
            return qsTr("Translating \u201c%1\u201d into %2\u2026").arg(title).arg(languageName)
        if (job.kind === "narrate")
            return qsTr("Narration of \u201c%1\u201d is being made.").arg(title)
        return qsTr("Summarizing %1 \u2026 it appears here when it is ready.").arg(job.source)
    }

    function reasonText(reason, source) {
        if (job.kind === "translate")
            return translationReasonText(reason)
        if (job.kind === "narrate")
            return narrationReasonText(reason)
        switch (reason) {
        case "not_found":
            return qsTr("%1 was not found. Check the address and try again.").arg(source)
        case "not_a_web_page":
            return qsTr("%1 is not a web page. Add the address of an article.").arg(source)
        case "unreachable":
            return qsTr("The service could not reach %1. Check the address, or try again later.").arg(source)
        case "too_large":
            return qsTr("%1 is too large to summarize. Try another article.").arg(source)
        case "no_article":
            return qsTr("No article was found at %1. Add the address of the article itself.").arg(source)
        case "timed_out":
            return qsTr("%1 took too long to load. Try again later.").arg(source)
        case "too_long":
            return qsTr("The text at %1 is too long. Try a shorter article.").arg(source)
        case "language_not_installed":
            return qsTr("%1 cannot be translated into your preferred language. Choose another language in the settings and try again.").arg(source)
        case "interrupted":
            return qsTr("The service stopped while summarizing %1. Try again.").arg(source)
        default:
            return qsTr("The service could not summarize %1 because of a problem of its own. Try again later.").arg(source)
        }
    }

    width: parent ? parent.width : 0
    height: column.height + (failed ? 2 * Theme.spacing : 0)
    color: failed ? Theme.errorSurface : "transparent"
    border.color: failed ? Theme.error : "transparent"
    radius: Theme.radius

    Column {
        id: column
        x: note.failed ? Theme.spacing : 0
        y: note.failed ? Theme.spacing : 0
        width: note.width - 2 * x
        spacing: Theme.spacing / 2
        Text {
            objectName: "jobNoteText"
            width: parent.width
            wrapMode: Text.Wrap
            color: note.failed ? "#ffd7d9" : Theme.secondaryText
            font.pixelSize: Theme.fontSmall
            font.italic: !note.failed
            text: note.failed ? note.reasonText(note.job.reason, note.job.source) : note.pendingText()
        }
        Row {
            visible: note.failed
            spacing: Theme.spacing / 2
            Button {
                objectName: "tryAgainButton"
                compact: true
                text: qsTr("Try again")
                onClicked: note.retryRequested()
            }
            Button {
                objectName: "dismissButton"
                compact: true
                text: qsTr("Dismiss")
                onClicked: note.dismissRequested()
            }
        }
    }
}
