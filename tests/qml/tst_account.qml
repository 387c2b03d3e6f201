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
        compare(control.count("GET", "/summaries"), 1)
        compare(config().token, "token-1")
        compare(config().userHandle, "ana")
        compare(app.loggedIn, true)
    }

    function test_errorsShowTheClientMessage_data() {
        return [
            { tag: "handle taken", path: "/register", button: "registerButton", status: 409, body: "{}",
              password: "pw", message: "HTTP 409: Such handle already exists" },
            { tag: "wrong password", path: "/login", button: "loginButton", status: 401,
              body: "{\"error\":\"Invalid credentials\"}", password: "pw", message: "HTTP 401: Invalid credentials" },
            { tag: "no password", path: "/login", button: "loginButton", status: 200, body: "{}",
              password: "", message: "User handle and password are required" },
            { tag: "service down", path: "/login", button: "loginButton", status: 503, body: "",
              password: "pw", message: "HTTP 503: Service Unavailable" }
        ]
    }
    function test_errorsShowTheClientMessage(data) {
        startApp()
        waitForPage("accountPage")
        control.route("POST", data.path, data.status, data.body)
        type("handleField", "ana")
        if (data.password.length > 0)
            type("passwordField", data.password)
        tap(data.button)
        tryCompare(item("accountMessage"), "text", data.message)
        verify(item("accountMessage").visible)
        compare(page().objectName, "accountPage")
        compare(app.loggedIn, false)
        if (data.tag === "handle taken")
            shot("account-error")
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
            { tag: "expired", status: 401, page: "accountPage", token: "stored",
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
        compare(app.preferredLanguage, "de")
        compare(config().token, "token-2")

        tap("logoutButton")
        waitForPage("accountPage")
        compare(app.loggedIn, false)
        compare(config().token, "")
        verify(item("loginButton").visible)
    }
}
