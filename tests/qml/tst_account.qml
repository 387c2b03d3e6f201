import QtQuick 2.6

AppTestCase {
    name: "Account"

    function test_firstStartAsksToLogIn() {
        startApp()
        waitForPage("accountPage")
        verify(item("loginButton").visible)
        verify(item("registerButton").visible)
        compare(control.requests().length, 0)
        shot("account-welcome")
    }

    function test_registerLogsInAndSyncs() {
        startApp()
        waitForPage("accountPage")
        control.route("POST", "/register", 201, "{}")
        control.route("POST", "/login", 200, "{\"token\":\"token-1\"}")
        control.route("GET", "/summaries", 200, "{\"items\":[],\"next_cursor\":null}")
        type("handleField", "ana")
        type("passwordField", "correct horse")
        tap("registerButton")
        waitForPage("libraryPage")
        compare(lastBody("POST", "/register"), { "user_handle": "ana", "password": "correct horse" })
        compare(lastBody("POST", "/login"), { "user_handle": "ana", "password": "correct horse" })
        tryCompare(app.sync, "running", false)
        compare(control.count("GET", "/summaries"), 1, JSON.stringify(control.requests().map(function(r) { return r.method + " " + r.target })))
        compare(config().token, "token-1")
        compare(config().userHandle, "ana")
        compare(app.loggedIn, true)
    }

    function test_errorsSayWhatToDo_data() {
        return [
            { tag: "handle taken", log: "[register] HTTP 409: Such handle already exists",
              path: "/register", button: "registerButton", status: 409, body: "{}",
              password: "pw", message: "This user name is taken. Choose another one.",
              spanish: "Ese nombre de usuario ya existe. Elige otro." },
            { tag: "short password", log: "[register] HTTP 400: The password must be at least 8 characters",
              path: "/register", button: "registerButton", status: 400,
              body: "{\"error\":\"The password must be at least 8 characters\"}", password: "pw",
              message: "The password is too short. Choose a longer one.",
              spanish: "La contraseña es demasiado corta. Elige una más larga." },
            { tag: "wrong password", log: "[login] HTTP 401: Wrong user handle or password",
              path: "/login", button: "loginButton", status: 401,
              body: "{\"error\":\"Wrong user handle or password\"}", password: "pw",
              message: "The user name or the password is wrong. Check them and try again.",
              spanish: "El nombre de usuario o la contraseña no son correctos. Revísalos e inténtalo de nuevo." },
            { tag: "no password", log: "[login] User handle and password are required",
              path: "/login", button: "loginButton", status: 200, body: "{}",
              password: "", message: "Enter your user name and your password.",
              spanish: "Escribe tu nombre de usuario y tu contraseña." },
            { tag: "service down", log: "[login] HTTP 503: Service Unavailable",
              path: "/login", button: "loginButton", status: 503, body: "",
              password: "pw", message: "The summarizer service has a problem. Try again later.",
              spanish: "El servicio de resúmenes tiene un problema. Inténtalo más tarde." },
            { tag: "no connection", log: /^\[login\] Network error: .+/,
              path: "/login", button: "loginButton", status: 0, body: "",
              password: "pw", message: "Can't reach the summarizer service at 127.0.0.14:47714. Check the connection and try again.",
              spanish: "No se puede conectar con el servicio de resúmenes en 127.0.0.14:47714. Comprueba la conexión e inténtalo de nuevo." }
        ]
    }
    function test_errorsSayWhatToDo(data) {
        errorSaysWhatToDo(data, "", data.message)
        errorSaysWhatToDo(data, "es", data.spanish)
    }
    // The message on the page says what to do; the log keeps the client's own text.
    function errorSaysWhatToDo(data, language, message) {
        startApp(null, null, null, language)
        waitForPage("accountPage")
        ignoreWarning(data.log)
        if (data.status === 0)
            control.routeBroken("POST", data.path)
        else
            control.route("POST", data.path, data.status, data.body)
        type("handleField", "ana")
        if (data.password.length > 0)
            type("passwordField", data.password)
        tap(data.button)
        tryCompare(item("accountMessage"), "text", message)
        verify(item("accountMessage").visible)
        compare(page().objectName, "accountPage")
        compare(app.loggedIn, false)
        if (data.tag === "no connection")
            shot("account-error" + (language ? "-" + language : ""))
    }

    function test_busyWhileWaiting() {
        startApp()
        waitForPage("accountPage")
        control.route("POST", "/login", 200, "{\"token\":\"t\"}", 1500)
        control.route("GET", "/summaries", 200, "{\"items\":[]}")
        type("handleField", "ana")
        type("passwordField", "pw")
        tap("loginButton")
        tryCompare(item("accountBusy"), "visible", true)
        compare(item("loginButton").enabled, false)
        waitForPage("libraryPage")
    }

    function test_startChecksTheSession_data() {
        return [
            { tag: "accepted", status: 200, page: "libraryPage", token: "stored", notice: "" },
            // Ended for every user of the session, the saved token included.
            { tag: "expired", status: 401, page: "accountPage", token: "",
              notice: "Your session has ended. Please log in again." }
        ]
    }
    function test_startChecksTheSession(data) {
        startApp("stored", null, [["GET", "/me", data.status, "{}"]])
        tryVerify(function() { return control.count("GET", "/me") === 1 }, 10000)
        waitForPage(data.page)
        tryCompare(findChild(app, "notice"), "text", data.notice)
        compare(config().token, data.token)
    }

    function test_preferencesAndLogout() {
        startApp("token-2", { "userHandle": "ana" }, [["GET", "/me", 200, "{}"], ["PATCH", "/me/preferences", 200, "{}"]])
        waitForPage("libraryPage")
        tap("accountButton")
        waitForPage("accountPage")
        verify(item("languageField").visible)
        type("languageField", "DE")
        tap("picksCheckBox")
        shot("account-logged-in")
        tap("savePreferencesButton")
        tryCompare(item("accountMessage"), "text", "Preferences saved.")
        compare(lastBody("PATCH", "/me/preferences"), { "picks_opt_in": false, "preferred_language": "de" })
        compare(config().preferredSummaryLanguage, "de")
        compare(app.settings.preferredSummaryLanguage, "de")
        compare(config().token, "token-2")

        tap("logoutButton")
        waitForPage("accountPage")
        compare(app.loggedIn, false)
        compare(config().token, "")
        verify(item("loginButton").visible)
    }

    // The box and the field show what the service confirmed: a refused change shows the
    // saved preferences again, and what is saved is what was sent, whatever the field holds
    // when the answer comes.
    function test_preferencesChangeOnlyWhenConfirmed() {
        startApp("token-3", { "preferredSummaryLanguage": "fr", "recommendations_opt_in": true },
                 [["GET", "/me", 200, "{}"]])
        waitForPage("libraryPage")
        tap("accountButton")
        waitForPage("accountPage")
        compare(item("languageField").text, "fr")
        compare(item("picksCheckBox").checked, true)

        ignoreWarning("[preferences] HTTP 500: Internal Server Error")
        control.route("PATCH", "/me/preferences", 500, "")
        type("languageField", "de")
        tap("picksCheckBox")
        compare(item("picksCheckBox").checked, false)
        tap("savePreferencesButton")
        tryVerify(function() { return item("accountMessage").text.length > 0 && !app.client.busy }, 10000)
        compare(lastBody("PATCH", "/me/preferences"), { "picks_opt_in": false, "preferred_language": "de" })
        compare(item("picksCheckBox").checked, true)
        compare(item("languageField").text, "fr")
        compare(app.settings.recommendations_opt_in, true)
        compare(app.settings.preferredSummaryLanguage, "fr")
        compare(config().recommendations_opt_in, true)
        compare(config().preferredSummaryLanguage, "fr")

        control.route("PATCH", "/me/preferences", 200, "{}", 1500)
        type("languageField", "es")
        tap("picksCheckBox")
        tap("savePreferencesButton")
        tryCompare(item("accountBusy"), "visible", true)
        type("languageField", "it")
        tryCompare(item("accountMessage"), "text", "Preferences saved.")
        compare(lastBody("PATCH", "/me/preferences"), { "picks_opt_in": false, "preferred_language": "es" })
        compare(config().preferredSummaryLanguage, "es")
        compare(config().recommendations_opt_in, false)
        compare(app.settings.preferredSummaryLanguage, "es")
        compare(item("languageField").text, "es")
        compare(item("picksCheckBox").checked, false)
    }
}
